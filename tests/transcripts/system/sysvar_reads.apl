# ⎕IO and ⎕CT as primitives read them, in each stored form (Boolean, integer, real), localised
# in a function, and out of range when read.
CLEAR WS
      ⍳3
1 2 3
      ⎕IO←0
      ⍳3
0 1 2
      ⎕IO←1.0
      ⍳3
1 2 3
      ⎕IO←2-2
      ⍳3
0 1 2
      ⎕IO←1
      A←1+1E¯14
      A=1
1
      ⎕CT←0
      A=1
0
      ⎕CT←1E¯13
      A=1
1
      ⎕CT←2-2
      A=1
0
      ⎕CT←1E¯13
      X←⎕FX 'Z←LOC N;⎕IO;⎕CT' '⎕IO←0' '⎕CT←0' 'Z←(⍳N)(A=1)'
      LOC 3
 0 1 2  0 
      (⍳3)(A=1)
 1 2 3  1 
      ⎕IO←2
      ⎕IO
2
      ⍳3
⎕IO ERROR
»      ⍳3
»      ^
      ⎕CT←1
      ⎕CT
1
      A=1
⎕CT ERROR
»      A=1
»      ^^
      )OFF
