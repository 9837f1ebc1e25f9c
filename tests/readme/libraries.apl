# README "Where workspaces go": a numbered library from the environment, one that is not
# defined, library 0 (the home directory) for )SAVE and )LOAD, )LIB 0, and a quoted directory.
# env: APL00007=$DIR/apl
# file: apl/notes.txt=x
CLEAR WS
      )SAVE 7 PAYROLL
2026-01-31 12.00.00 (GMT) 7 PAYROLL
      )LIB 7
PAYROLL.apl 
      )SAVE 8 OTHER
IMPROPER LIBRARY REFERENCE
      )SAVE 0 MINE
2026-01-31 12.00.00 (GMT) MINE
      )LOAD 0 MINE
SAVED 2026-01-31 12.00.00 (GMT)
      )LIB 0
INCORRECT COMMAND
      )LIB 'apl'
.            ..           PAYROLL.apl  notes.txt   
