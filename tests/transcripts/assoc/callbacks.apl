# Call-backs that fail: an operand applied by the test processor's operator TWICE (request 38)
# or a function run by the external function EXP (through processor 11) that fails shows its own
# error, is answered to the processor as the request's result, and ends as the processor's error
# on the calling line: a defined function whose line called the processor stays suspended there,
# and the session goes on with a sound workspace. A call-back inside a function's line runs as a
# line of its own: the function goes on with its next statement afterwards.
CLEAR WS
      (2 2⍴11 99 2 99) ⎕NA 2 6⍴'TWICE REFUSE'
1 1
      (':link.function :lib.libextfns :proc.EXP :valence.11' 11) ⎕NA 'EXP'
1
      ⎕FX 'Z←F R' 'Z←÷R'
F
      ⎕FX 'Z←K R' 'Z←F TWICE R'
K
      ⎕FX 'Z←G R' 'Z←1 REFUSE R'
G
      ⎕FX 'Z←H R' 'Z←EXP ''F'' R' 'Z←Z,EXP ''F'' (R+1)'
H
      F TWICE 4
4
      F TWICE 0
DOMAIN ERROR
F[1] Z←÷R
»      ^^
DOMAIN ERROR
»      F TWICE 0
»      ^
      ⎕ET
5 4
      )SI
*
      )RESET
      K 0
DOMAIN ERROR
F[1] Z←÷R
»      ^^
DOMAIN ERROR
K[1] Z←F TWICE R
»      ^^
      )SI
K[1]
*
      →
      G 0
ASSOC099 REFUSES
G[1] Z←1 REFUSE R
»      ^  ^
      )SI
G[1]
*
      ⎕ET
5 4
      →
      H 4
0.25 0.2
      EXP 'F' 0
DOMAIN ERROR
F[1] Z←÷R
»      ^^
DOMAIN ERROR
»      EXP 'F' 0
»      ^
      )SI
*
      →
      H 0
DOMAIN ERROR
F[1] Z←÷R
»      ^^
DOMAIN ERROR
H[1] Z←EXP 'F' R
»      ^^
      )SI
H[1]
*
      →
      )CHECK WS
      )OFF
