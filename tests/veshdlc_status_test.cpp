// veshdlc status.
