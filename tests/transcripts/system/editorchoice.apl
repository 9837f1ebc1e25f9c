# )EDITOR shows and sets the editor choice: 1 is the line editor, any other word or quoted
# text names an outside program. With a program that cannot be found, ∇ changes nothing; what
# cannot be edited (a variable that is no character matrix, a function that may not be shown, a
# system name, no name) is DEFN ERROR all the same.
CLEAR WS
      )EDITOR
1
      )EDITOR notepad
      )EDITOR
notepad
      )EDITOR 'my editor'
      )EDITOR
my editor
      )EDITOR "  spaced  "
      )EDITOR
spaced
      )EDITOR 'x
INCORRECT COMMAND
      )EDITOR '  '
INCORRECT COMMAND
      )EDITOR a b
INCORRECT COMMAND
      )EDITOR 'a' b
INCORRECT COMMAND
      )EDITOR 2
INCORRECT COMMAND
      )EDITOR 1 vi
INCORRECT COMMAND
      )EDITOR
spaced
      )EDITOR 1
      )EDITOR
1
      )EDITOR nosuchprogram
      ⎕FX 'Z←F X' 'Z←X+1'
F
      ∇F
      F 2
3
      V←1 2 3
      ∇V
DEFN ERROR
      1 0 0 0 ⎕FX 'Z←H X' 'Z←X'
H
      ∇H
DEFN ERROR
      ∇⎕IO
DEFN ERROR
      ∇3
DEFN ERROR
      ∇F∇
      )EDITOR 1
