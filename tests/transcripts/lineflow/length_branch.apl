# A branch that compares with the length of a vector, as →(I>⍴V)/0: vectors of every kind and
# empty ones, and beside them what the analyser takes (a scalar, a matrix, a label, a name
# without a value, a function, a system name) with the same values and errors.
CLEAR WS
      ⎕FX 'R←WALK V;I' 'R←0 ⋄ I←1' '→(I>⍴V)/0' 'L:R←R+I' '→(I<⍴V)/N' '→0' 'N:I←I+1' '→L'
WALK
      WALK 10 20 30 ⋄ WALK 'abcd' ⋄ WALK (1 2)(3 4) ⋄ WALK ⍳0 ⋄ WALK '' ⋄ WALK 1=1 ⋄ WALK ,5 ⋄ WALK 1.5 2.5
6
10
3
0
0
1
1
3
      WALK 5
1
      WALK 2 2⍴1
3
      ⎕FX 'R←ALL V;I' 'I←0' 'L:→L×⍳(⍴V)>I←I+1' 'R←I'
ALL
      ALL 4⍴0 ⋄ ALL 'xyz' ⋄ ALL ⍳0
4
3
1
      ⎕FX 'R←EMPTY V' '→(0=⍴V)/E' 'R←''full''' '→0' 'E:R←''empty'''
EMPTY
      EMPTY ⍳0 ⋄ EMPTY 1 2 ⋄ EMPTY '' ⋄ EMPTY 0⍴⊂1 2 ⋄ EMPTY 1 0⍴0 ⋄ EMPTY 7
empty
full
empty
empty
empty
full
      ⎕FX 'R←LAB' 'L:→(1=⍴L)/M' 'R←''no''' '→0' 'M:R←''yes'''
LAB
      LAB
no
      ⎕FX 'R←UNDEF' '→(0=⍴Q)/0' 'R←1'
UNDEF
      UNDEF
VALUE ERROR
UNDEF[1] →(0=⍴Q)/0
»              ^ ^
      )RESET
      ⎕FX 'R←FN' '→(0=⍴WALK)/0' 'R←1'
FN
      FN
SYNTAX ERROR
FN[1] →(0=⍴WALK)/0
»          ^^
      )RESET
      ⎕FX 'R←TWICE V' '→2×(⍴V)=⍴V' 'R←0'
TWICE
      TWICE 1 2 3
0
      ⎕FX 'R←SYS' '→(1=⍴⎕AV)/0' 'R←⍴⎕AV'
SYS
      SYS
256
      )CHECK WS ALL
      )OFF
