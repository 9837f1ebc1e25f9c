# README "A first session": arithmetic, a function, )SAVE and )LIB in the directory the session
# started in, and )CONTINUE saving there too.
CLEAR WS
      X←3 4⍴⍳12
      +/X
10 26 42
      ⎕FX 'Z←AVG V' 'Z←(+/V)÷⍴V'
AVG
      AVG 1 2 3 4
2.5
      )SAVE DEMO
2026-01-31 12.00.00 (GMT) DEMO
      )LIB
DEMO.apl 
      )CONTINUE
2026-01-31 12.00.00 (GMT) CONTINUE
