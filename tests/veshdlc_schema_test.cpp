// veshdlc schema.
