# Errors of selective specification; a failed specification changes nothing.
CLEAR WS
      A←5 5 3
      (2↑A)←1 2 3
LENGTH ERROR
»      (2↑A)←1 2 3
»      ^ ^
      (2 2⍴A)←⍳6
RANK ERROR
»      (2 2⍴A)←⍳6
»      ^   ^
      (2↑A)←2 2⍴1
RANK ERROR
»      (2↑A)←2 2⍴1
»      ^ ^
      (-A)←5
DOMAIN ERROR
»      (-A)←5
»      ^^
      (2↑A B)←5
SYNTAX ERROR
»      (2↑A B)←5
»            ^^
      (2↑3)←5
SYNTAX ERROR
»      (2↑3)←5
»         ^ ^
      (5⊃A)←0
INDEX ERROR
»      (5⊃A)←0
»      ^ ^
      A
5 5 3
      (2↑Y←A)←1
SYNTAX ERROR
»      (2↑Y←A)←1
»         ^^
      (A[9])←0
INDEX ERROR
»      (A[9])←0
»       ^    ^
      (2 1⊃A)←0
RANK ERROR
»      (2 1⊃A)←0
»      ^   ^
      ('a'⊃A)←0
DOMAIN ERROR
»      ('a'⊃A)←0
»      ^   ^
      (-[1]A)←1
AXIS ERROR
»      (-[1]A)←1
»      ^^
      (2↑A,A)←0
DOMAIN ERROR
»      (2↑A,A)←0
»        ^ ^
      (2↑UNDEFINED)←1
VALUE ERROR
»      (2↑UNDEFINED)←1
»         ^         ^
      (2↑A
SYNTAX ERROR
»      (2↑A
»      ^ ^
      (2↑A)←
SYNTAX ERROR
»      (2↑A)←
»           ^
      X←(1 2) 3
      ((⊂2 2)⌷∊X)←7 8
      X
 1 8  3 
      )OFF
