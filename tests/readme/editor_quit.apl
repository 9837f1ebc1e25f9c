# README "Defining functions": quitting the editor without a change after a definition that did
# not fix says again what is wrong, and the old definition stays.
# editor: nano
# edit: R←SQ X Y Z\nR←X×X\n
CLEAR WS
      ⎕FX 'R←SQ X' 'R←X+X'
SQ
      )EDITOR nano
      ∇SQ
DEFN ERROR
[0] R←SQ X Y Z
»             ^
DEFN ERROR
[0] R←SQ X Y Z
»             ^
      SQ 7
14
