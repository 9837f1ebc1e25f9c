# Errors inside scalar functions on nested arrays, structural functions and operators give back
# every reference they held: caught or escaped, the workspace available is as it was before.
# args: -ws 64k
CLEAR WS
      ⎕FX 'Z←N TRY E;I' 'I←0' 'L:→(N<I←I+1)/0' 'Z←''0''⎕EA E' '→L'
TRY
      ⎕FX 'Z←LEAK E;W' 'Z←10 TRY E' 'W←0' 'W←⎕WA' 'Z←500 TRY E' 'Z←W-⎕WA'
LEAK
      LEAK '÷(1 0)(2 3)'
0
      LEAK '(⊂1 2)+⊂1 2 3'
0
      LEAK '(1 2)(3 4)-(1 2)(''a'' 3)'
0
      LEAK '×(1 2)(3 (⊂''a''))'
0
      LEAK '(2 2⍴(1 2)(3 4))+(1 2)(''a'' 3)'
0
      LEAK '((1 2)(3 4))((1 2)(3 4))×(1 2)((1 2)(''a'' 3))'
0
      LEAK '(⊂1 2)⍳⊂1 2 3'
0
      LEAK '1 2 3⍴(1 2)(''a'' 3)(1 2⍴1)'
0
      LEAK '↑(1 2)(3 4)(2 2⍴1)(⊂⊂1)'
0
      LEAK '(⊂(1 2)(3 4))⌷(1 2)(''a'' 3)'
0
      LEAK '(1 2)(3 4)⊃(1 2)(3 4)'
0
      ⍝ a pick that goes on into the scalar it took from a simple vector
      LEAK '(2)(0⍴0)⊃9 ¯2'
0
      LEAK '(1 2)(⍳0)(⍳0)⊃(3 4) 5'
0
      ⍝ n-wise reduction of a scalar, which is taken as a one-element vector
      LEAK '1 +/1'
0
      LEAK '1 |/''a'''
0
      LEAK '(1 2)(''a'' 3)[3]'
0
      LEAK '⍕(1 2)(3 4)÷0'
0
      LEAK '⍎''(1 2)(3 4)÷0'''
0
      W←⎕WA
      ÷¨(1 0)(2 3)
DOMAIN ERROR
»      ÷¨(1 0)(2 3)
»      ^
      →
      W←⎕WA
      ÷¨(1 0)(2 3)
DOMAIN ERROR
»      ÷¨(1 0)(2 3)
»      ^
      →
      ÷¨(1 0)(2 3)
DOMAIN ERROR
»      ÷¨(1 0)(2 3)
»      ^
      →
      W-⎕WA
0
      -/(1 2)(3 4)('a' 1)
DOMAIN ERROR
»      -/(1 2)(3 4)('a' 1)
»      ^
      →
      W←⎕WA
      -/(1 2)(3 4)('a' 1)
DOMAIN ERROR
»      -/(1 2)(3 4)('a' 1)
»      ^
      →
      -/(1 2)(3 4)('a' 1)
DOMAIN ERROR
»      -/(1 2)(3 4)('a' 1)
»      ^
      →
      W-⎕WA
0
      W←⎕WA
      (1 2)(3 4)∘.÷(1 0)(2 3)
DOMAIN ERROR
»      (1 2)(3 4)∘.÷(1 0)(2 3)
»      ^
      →
      (1 2)(3 4)+.÷(1 0)(2 3)
DOMAIN ERROR
»      (1 2)(3 4)+.÷(1 0)(2 3)
»      ^
      →
      W-⎕WA
0
      ⍝ ten thousand caught errors leave a small workspace as it was
      X←1 TRY '÷(1 0)(2 3)'
      W←⎕WA
      X←10000 TRY '÷(1 0)(2 3)'
      X←2000 TRY '(⊂1 2)+⊂1 2 3'
      100>W-⎕WA
1
      )OFF
