# Numbers read from transfer text are the correctly rounded doubles: one too small for a double
# reads as zero (in both forms), a subnormal keeps its value, one too large refuses the text.
CLEAR WS
      ⎕PP←17
      1 ⎕TF 'NX 1 4 2.4703282292062327E¯324 ¯1E¯400 1E¯320 5'
X
      X
0 0 9.9998886718268301E¯321 5
      2 ⎕TF 'Y←0.000000000000000000001E¯310 ¯2.5E¯999 7'
Y
      Y
0 0 7
      1 ⎕TF 'NX 0 2.4703282292062328E¯324'
X
      X
4.9406564584124654E¯324
      1 ⎕TF 'NX 1 2 1.7976931348623159E308 5'

      2 ⎕TF 'Y←1E309'

      X Y
 4.9406564584124654E¯324  0 0 7 
      ⍝ A long number text (leading zeros, many digits) reads as in a session, however long.
      1 ⎕TF 'NX 0 ',(500⍴'0'),'3.25'
X
      X
3.25
      2 ⎕TF 'Y←0.',(600⍴'0'),'1E601 ',(450⍴'0'),'42 ¯0.',(300⍴'9'),'E¯2'
Y
      Y
1 42 ¯0.01
      ⍴2 ⎕TF 'Z←',(700⍴'7')
0
