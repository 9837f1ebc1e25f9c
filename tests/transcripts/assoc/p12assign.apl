# Which assignments a file of processor 12 serves: N←N,Y (or N←N,[⎕IO]Y) appends to the file in
# place, V[i]←… rewrites a record, a whole assignment is DOMAIN ERROR. Inside a function whose
# argument is the file, N←N,Y catenates to the argument's value and leaves the file alone.
CLEAR WS
      (('FCWD' 'p12assign.txt' '') 12) ⎕NA 'V'
1
      V←V,'first line' 'second'
      V←V,[1]⊂'third'
      V←V,[⎕IO]⊂'fourth'
      V←V,[2]⊂'x'
AXIS ERROR
»      V←V,[2]⊂'x'
»       ^ ^
      V←V,[0.5]⊂'x'
AXIS ERROR
»      V←V,[0.5]⊂'x'
»       ^ ^
      V←'whole'
DOMAIN ERROR
»      V←'whole'
»      ^^
      V
 first line second third fourth 
      ⎕FX 'Z←F N' 'N←N,⊂''x''' 'Z←N'
F
      F V
 first line second third fourth x 
      ⍴V
4
      ⎕FX 'Z←N G Y' 'N←N,Y' 'Z←⍴N'
G
      V G ⊂'y'
5
      V
 first line second third fourth 
      ⎕FX 'Z←H' 'V←V,⊂''fifth''' 'Z←⍴V'
H
      H
5
      W←V,⊂'sixth'
      (⍴V) (⍴W)
 5  6 
      ⎕IO←0
      V←V,[0]⊂'sixth'
      V←V,[1]⊂'x'
AXIS ERROR
»      V←V,[1]⊂'x'
»       ^ ^
      ⍴V
6
      ⎕IO←1
      V[1]←⊂'FIRST'
      1⊃V
FIRST
      )CHECK WS ALL
      ⎕EX 'V'
1
      )OFF
