# Dyadic format by width and precision, overflow with and without a fill.
CLEAR WS
      8 2⍕3.14159 ¯2
    3.14   ¯2.00
      0⍕2.5
 3
      0⍕¯2.5
 ¯3
      0 ¯3⍕12345
 1.23E4   
      3 0⍕12345
DOMAIN ERROR
»      3 0⍕12345
»      ^  ^
      ⎕FC←'.,**_¯'
      3 0⍕12345
***
      ⎕FC←'.,*0_¯'
      2⍕0
 .00
      2⍕0.5
 .50
      1⍕¯0.05
  ¯.1
      4 0⍕'ab'
 a   b  
      5 0 3 1⍕2 2⍴1 2.25 3 4
    12.3
    34.0
      0 0⍕3 1⍴1 ¯22 333
   1
 ¯22
 333
      )OFF
