# Errors in immediate execution: the message, the statement and its carets; ⎕ET and ⎕EM afterwards.
CLEAR WS
      1 2+1 2 3
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
      ⎕ET
5 3
      ⎕EM
LENGTH ERROR   
»      1 2+1 2 3
»      ^  ^     
      X
VALUE ERROR
»      X
»      ^
      ⎕ET
3 1
      A←1 2 3 ⋄ 4+UNDEFINED
VALUE ERROR
»      A←1 2 3⋄4+UNDEFINED
»                ^
      2+3)
SYNTAX ERROR
»      2+3)
»      ^^
      ⎕ET
2 2
      (2+3
SYNTAX ERROR
»      (2+3
»      ^ ^
      ⍎ 1 2
DOMAIN ERROR
»      ⍎1 2
»      ^
      ⎕ET
5 4
      A B C←1 2
VALUE ERROR
»      A B C←1 2
»        ^  ^
      'It''s'+X⍝ note
VALUE ERROR
»      'It''s'+X⍝ note
»              ^
      )OFF
