# ⎕FX execution properties: not suspendable (the caller shows the error), errors reported as DOMAIN ERROR; header names that cannot be used.
CLEAR WS
      0 1 0 0 ⎕FX 'Z←NS X' 'Z←1' 'Z←X÷0'
NS
      ⎕FX 'Z←CALL X' 'Z←2' 'Z←NS X' 'Z←3'
CALL
      CALL 5
DOMAIN ERROR
CALL[2] Z←NS X
»         ^^
      Z
2
      ⎕ET
5 4
      →
      0 1 0 0 ⎕FX 'Z←OUT X' 'Z←INNER X'
OUT
      ⎕FX 'Z←INNER X' 'Z←X[9]'
INNER
      OUT 1 2
INDEX ERROR
»      OUT 1 2
»      ^
      X
VALUE ERROR
»      X
»      ^
      0 0 0 1 ⎕FX 'Z←AS X' 'Z←X+1 2 3'
AS
      AS 1 2
DOMAIN ERROR
AS[1] Z←X+1 2 3
»       ^ ^
      ⎕ET
5 4
      X
1 2
      →
      0 0 0 1 ⎕FX 'AE' '⎕ES 5 3'
AE
      AE
LENGTH ERROR
»      AE
»      ^
      ⎕ET
5 3
      1 ⎕FX 'Z←ALL X' 'Z←X[9]'
ALL
      ALL 1 2
DOMAIN ERROR
»      ALL 1 2
»      ^
      ⎕ET
5 4
      ⎕FX 'Z←⎕IO X' 'Z←1'
1
      ⎕FX 'Z←F ⎕IO' 'Z←1'
1
      ⎕FX 'Z←G;⎕IO;⎕AI' '⎕IO←0' 'Z←⍳3'
G
      G
0 1 2
      ⎕IO
1
      ⎕EC 'NS 1'
 0  5 4  DOMAIN ERROR 
»               NS 1   
»               ^      
      '''CAUGHT''' ⎕EA 'NS 1'
CAUGHT
      ⎕FX 'Z←EXF X' 'Z←⍎''NS X'''
EXF
      EXF 1
DOMAIN ERROR
»      NS X
»      ^
EXF[1] Z←⍎'NS X'
»        ^^
      X
1
      →
      0 1 0 1 ⎕FX 'Z←NA X' 'Z←X[5]'
NA
      ⎕EC 'NA 1 2'
 0  5 4  DOMAIN ERROR 
»               NA 1 2 
»               ^      
      )OFF
