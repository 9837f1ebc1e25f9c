# Results replaced in a loop in a small workspace: the freed blocks are room, for the heap and for a
# primitive's working buffers alike, so the loop runs as long as it likes and the heap stays sound.
# args: -ws 1m
CLEAR WS
      V←⍳100
      W←V+0
      ⎕FX 'Z←T N;I;P' 'I←Z←0' 'L:P←V∘.×W' 'Z←Z+P[100;100]' 'I←I+1' '→L×I<N'
T
      T 60
600000
      T 200
2000000
      ⎕WA>900000
1
      N←(1+5|⍳3000)⍴¨⊂⍳5
      +/∊⍴¨N
9000
      +/+/¨N
21000
      ⍴¨N[1 2 3]
 2  3  4 
      )CHECK WS
      )OFF
