# Error display of a statement longer than the print width: folded rows, carets on the folded rows, a caret that folds back on a new caret row; ⎕EM keeps whole rows.
CLEAR WS
      ⎕PW←30
      AAAAAAAAAA←1
      AAAAAAAAAA+AAAAAAAAAA+AAAAAAAAAA+1 2+1 2 3
LENGTH ERROR
»      AAAAAAAAAA+AAAAAAAAAA+AA
AAAAAAAA+1 2+1 2 3
»        ^   ^
      CC←1 2
      1+1+1+1+1+1+1+1+1+1+1+CC+1 2 3
LENGTH ERROR
»      1+1+1+1+1+1+1+1+1+1+1+CC
+1 2 3
»                           ^
^
      ⍴⎕EM
3 36
      ⎕FX 'Z←FUNCTIONNAME X' 'Z←X+X+X+X+X+X+X+X+X+X+X+X+(1 2)+1 2 3'
FUNCTIONNAME
      FUNCTIONNAME 1
LENGTH ERROR
FUNCTIONNAME[1] Z←X+X+X+X+X+X+
X+X+X+X+X+X+(1 2)+1 2 3
»           ^     ^
      )OFF
