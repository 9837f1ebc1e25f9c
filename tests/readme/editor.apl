# README "Defining functions": )EDITOR names an editor program found on PATH; a definition that
# does not fix is shown with its row and a caret, the editor opens again, and the mended text fixes.
# editor: nano
# edit: R←SQ X Y Z\nR←X×X\n
# edit: R←SQ X\nR←X×X\n
CLEAR WS
      )EDITOR nano
      ∇SQ
DEFN ERROR
[0] R←SQ X Y Z
»             ^
      SQ 7
49
