# ⎕CR: the header and lines of a defined function or operator as a character matrix, one row
# each without line numbers, as wide as the longest row. Any name that is no function that can
# be shown gives a 0-by-0 matrix; the argument must be one name.
CLEAR WS
      ⎕FX 'Z←F X' 'Z←X+1'
F
      ⎕CR 'F'
Z←F X
Z←X+1
      ⍴⎕CR 'F'
2 5
      ⍴⎕CR ' F '
2 5
      ⎕FX 'Z←L (F OP G) R;A;⎕IO' 'Z←L F R' 'A: Z←Z G R ⍝ labelled'
OP
      ⎕CR 'OP'
»Z←L(F OP G)R;A;⎕IO  
»Z←L F R             
»A:Z←Z G R ⍝ labelled
      ⎕FX ,⊂'N'
N
      ⍴⎕CR 'N'
1 1
      0 1 0 0 ⎕FX 'Z←S X' 'Z←X'
S
      ⍴⎕CR 'S'
2 5
      1 0 0 0 ⎕FX 'Z←K X' 'Z←X'
K
      V←1 2
      ⍴¨⎕CR¨'K' 'V' 'NOSUCH' '⎕IO' '⎕CR' '' (⍳0) ('F',⎕UCS 10)
 0 0  0 0  0 0  0 0  0 0  0 0  0 0  0 0 
      ⎕FX 'Z←U' ('Z←''',(⎕UCS 1488),'''')
U
      ⎕UCS ⎕CR 'U'
90 8592 85   32 32
90 8592 39 1488 39
      ⎕UCS U
1488
      ⎕CR 2 2⍴'FF'
RANK ERROR
»      ⎕CR 2 2⍴'FF'
»      ^
      ⎕CR 1 1⍴'F'
RANK ERROR
»      ⎕CR 1 1⍴'F'
»      ^
      ⎕CR 1 2
DOMAIN ERROR
»      ⎕CR 1 2
»      ^
