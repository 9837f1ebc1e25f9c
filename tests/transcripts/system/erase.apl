# )ERASE: the names of the line and the names in the rows of a character variable given as (V)
# are expunged; a word that is not one plain name, a (V) that is no character array, and a name
# that keeps its value are listed after NOT ERASED: on lines folded at ⎕PW. Names the table does
# not hold are passed over.
CLEAR WS
      ⎕FX 'Z←SHOW' 'Z←(''0'' ⎕EA ''A''),(''0'' ⎕EA ''B''),(''0'' ⎕EA ''C''),(''0'' ⎕EA ''D''),''0'' ⎕EA ''E'''
SHOW
      A←1
      B←2
      C←3
      D←4
      E←5
      L←3 5⍴'  C  D    NOPE '
      )ERASE A (L) B
      SHOW
0 0 0 0 5
      ⍴L
3 5
      S←'E'
      )ERASE (S) NOSUCH (NOSUCH)
      SHOW
0 0 0 0 0
      L←'L'
      )erase (L)
      '0' ⎕EA 'L'
0
      N←1 2 3
      V←0⍴''
      M←2 2 2⍴'ABCD'
      )ERASE (N) (V) (M) (1X) ⎕IO S∆N A.B X:
NOT ERASED: (N) (V) (M) (1X) ⎕IO S∆N A.B X:
      N
1 2 3
      ⎕PW←30
      )ERASE X.1 22222 33333 44444 55555 1234567890123456789012345678901234567890 Z9
NOT ERASED: X.1 22222 33333
44444 55555
123456789012345678901234567890
1234567890
      ⎕FX 'F' 'L1:1÷0'
F
      F
DOMAIN ERROR
F[1] L1:1÷0
»     ^   ^
      )ERASE L1 N
NOT ERASED: L1
      '0' ⎕EA 'N'
0
      )ERASE F
      →
      F
VALUE ERROR
»      F
»      ^
