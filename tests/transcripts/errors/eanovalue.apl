# ⎕EA whose alternate gives no value, and ⎕EA, ⎕EC or the session round an error inside an operator's loop:
# the error reaches its handler or is suspended, what its handling made stays held, a later error is
# an ordinary one, and the workspace keeps its variables and gives back all it used.
CLEAR WS
      A←'kept'
      Z←'' ⎕EA '1÷0'
VALUE ERROR
»      Z←'' ⎕EA '1÷0'
»       ^   ^
      Z←' ' ⎕EA '1÷0'
VALUE ERROR
»      Z←' ' ⎕EA '1÷0'
»       ^    ^
      ÷0
DOMAIN ERROR
»      ÷0
»      ^
      '' ⎕EA '1÷0'
      Z←'7' ⎕EA '1÷0'
      Z
7
      Y←⍳0
      '7' ⎕EA 'Y+.⍴○¨¨Y'
7
      '⎕EM' ⎕EA 'Y+.⍴○¨¨Y'
DOMAIN ERROR  
»      Y+.⍴○¨¨Y
»      ^       
      Y+.⍴○¨¨Y
DOMAIN ERROR
»      Y+.⍴○¨¨Y
»      ^
      ⎕ET
5 4
      ÷0
DOMAIN ERROR
»      ÷0
»      ^
      2⊃⎕EC 'Y+.⍴○¨¨Y'
5 4
      ⎕FX 'Z←F X' 'Z←X+.⍴○¨¨X'
F
      '7' ⎕EA 'F Y'
7
      F Y
DOMAIN ERROR
F[1] Z←X+.⍴○¨¨X
»      ^
      )SI
F[1]
*
*
*
*
*
*
      )RESET
      W←0 0
      W[1]←⎕WA
      Z←'' ⎕EA '1÷0'
VALUE ERROR
»      Z←'' ⎕EA '1÷0'
»       ^   ^
      '7' ⎕EA 'Y+.⍴○¨¨Y'
7
      Y+.⍴○¨¨Y
DOMAIN ERROR
»      Y+.⍴○¨¨Y
»      ^
      '7' ⎕EA 'F Y'
7
      F Y
DOMAIN ERROR
F[1] Z←X+.⍴○¨¨X
»      ^
      )RESET
      W[2]←⎕WA
      -/W
0
      A
kept
