// veshdlc dump.
