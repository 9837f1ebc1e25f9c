# An axis held in a name, given to an operator or a primitive: AXIS ERROR, an error inside the operand, ⎕EA catching it and
# N,Y under N←N,Y leave the name's value and every count as they were
CLEAR WS
      A←1
      B←5
      M←2 3⍴⍳6
      +/[A]M
5 7 9
      +/[B]M
AXIS ERROR
»      +/[B]M
»      ^
      ⌽[B]M
AXIS ERROR
»      ⌽[B]M
»      ^
      ⍎'+/[B]M'
AXIS ERROR
»      +/[B]M
»      ^
»      ⍎'+/[B]M'
»      ^
      '''caught''' ⎕EA '+/[B]M'
caught
      '''caught''' ⎕EA '+/[A]''a'' ''b'''
caught
      ¯2 -/[A]M
3 3 3
      M←M,[A]M
      ⍴M
4 3
      M←M,M
      ⍴M
4 6
      A B
1 5
      )CHECK WS
