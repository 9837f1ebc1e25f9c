# Stop controls: S∆F reads and sets the stop lines, a stop writes the name and [line] and
# suspends before the line, →n and →⍳0 resume, → clears the most recent suspension only; no stop
# inside ⎕EC or while a function fixed without stops is active. A stop at a line that a branch
# reaches, or at the first line of a function with labels, resumes and resets like any other.
CLEAR WS
      ⎕FX 'F' 'A←1' 'B←2' 'C←A+B' 'C×10'
F
      S∆F

      S∆F←2 4
      S∆F
2 4
      F
F[2]
      A
1
      B
VALUE ERROR
»      B
»      ^
      →2
F[4]
      C
3
      →⍳0
30
      S∆F←0 1 1.5 (,2) 3 'a' (4 5)
      S∆F
1 3
      S∆F←⍳0
      S∆F

      S∆F←2 2⍴1
RANK ERROR
»      S∆F←2 2⍴1
»      ^  ^
      S∆X
VALUE ERROR
»      S∆X
»      ^
      S∆X←1
SYNTAX ERROR
»      S∆X←1
»      ^  ^
      X←5
      S∆X
VALUE ERROR
»      S∆X
»      ^
      ⎕FX 'G' 'F' '''g2'''
G
      S∆F←3
      G
F[3]
      G
F[3]
      →
      →⍳0
30
g2
      →
      B
2
      ⍎'→'
      0 0 1 0 ⎕FX 'NS' 'F'
NS
      S∆F←2
      NS
30
      ⎕EC 'F'
30
 3  0 0    
      F
F[2]
      →⍳0
30
      )RESET
      ⎕FX 'H' 'L1:→L2' 'L2:→L3' 'L3:''h3'''
H
      S∆H←1 2 3
      H
H[1]
      →⎕LC
H[2]
      →⎕LC
H[3]
      )SI
H[3]
*
      →⎕LC
h3
      H
H[1]
      )RESET
      )SI
      H
H[1]
      →
      )SI
      )OFF
