# An operator in parentheses with a value but no left operand is a SYNTAX ERROR, alone, left of a function or as a value to assign: the caret under its '(', variables and the state indicator kept, nothing left behind in the workspace.
CLEAR WS
      V←42 ⋄ W←0
      ⎕FX 'F' '÷0'
F
      F
DOMAIN ERROR
F[1] ÷0
     ^
      )SI
F[1]
*
      (. 1 2)
SYNTAX ERROR
»      (.1 2)
»      ^
      →
      (. 1 2)+1
SYNTAX ERROR
»      (.1 2)+1
»      ^
      →
      (.⍳3)+1
SYNTAX ERROR
»      (.⍳3)+1
»      ^
      →
      X←(. 1 2)-1
SYNTAX ERROR
»      X←(.1 2)-1
»        ^
      →
      (/ 1 2 3)×2
SYNTAX ERROR
»      (/1 2 3)×2
»      ^
      →
      W←⎕WA
      (. 1 2)+1
SYNTAX ERROR
»      (.1 2)+1
»      ^
      →
      X←(.⍳3)-1
SYNTAX ERROR
»      X←(.⍳3)-1
»        ^
      →
      W-⎕WA
0
      '0' ⎕EA '(. 1 2)+1'
0
      V
42
      X
VALUE ERROR
»      X
»      ^
      →
      )SI
F[1]
*
