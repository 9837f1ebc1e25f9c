# ⍞ and ⎕ in a piped session: the answer to ⍞ follows its prompt on the same line, ⎕PR blanks
# the prompt's characters, and commands and empty answers at ⎕: ask again.
CLEAR WS
      X←⍞
«Bob»
      X
Bob
      ⍞←'Name: '⋄X←⍞
Name: «Bob»
      X
»      Bob
      ⍞←'A'⋄⍞←'B'
AB
      2+⎕
⎕:
      
⎕:
      )NOSUCH
INCORRECT COMMAND
⎕:
      ⍝ a comment asks again
⎕:
      )OFF
