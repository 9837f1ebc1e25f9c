# Entry fields, MLEs, list boxes and spin buttons through processor 145, headless: selections as
# offsets and as (line column) pairs, top indexes, numeric and list spin buttons.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←W GET K' 'R←REQ ''AplGetProperty'' W K 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
GET
      ⎕FX 'R←W SET KV' 'R←2↑REQ ''AplSetProperty'' W (1⊃KV) (2⊃KV)'
SET
      ⎕FX 'R←D MAKE CS' 'R←2⊃REQ ''AplCreateControl'' D (1⊃CS) (2⊃CS) 0'
MAKE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      ⍝ MLE SELECTION as (line column) pairs; a line beyond the text or a column past its end is refused.
      M←D MAKE 'MLE' ''
      M SET 'DATA' ('first line' 'second' 'third line here')
0 0
      M SET 'SELECTION' ((1 0)(1 6))
0 0
      M GET 'SELECTION'
 1 0  1 6 
      M SET 'SELECTION' ((0 2)(2 5))
0 0
      M GET 'SELECTION'
 0 2  2 5 
      M SET 'SELECTION' ((3 0)(3 1))
0 4
      M SET 'SELECTION' ((1 0)(1 7))
0 4
      M SET 'SELECTION' (1 0 1 6)
0 4
      M GET 'SELECTION'
 0 2  2 5 
      ⍝ Entry field SELECTION: start and end offsets.
      E←D MAKE 'entry field' ''
      E SET 'DATA' 'hello world'
0 0
      E SET 'SELECTION' (6 11)
0 0
      E GET 'SELECTION'
6 11
      E SET 'SELECTION' 6
0 4
      ⍝ TOP INDEX of an MLE and of a list box.
      M SET 'DATA' (⍕¨⍳50)
0 0
      M SET 'TOP INDEX' 20
0 0
      M GET 'TOP INDEX'
20
      M SET 'TOP INDEX' ¯1
0 4
      L←D MAKE 'list box' ''
      L SET 'DATA' (⍕¨⍳50)
0 0
      L SET 'TOP INDEX' 10
0 0
      L GET 'TOP INDEX'
10
      ⍝ A numeric spin button: LIMITS, SELECTION within them, DATA the shown number.
      N←D MAKE 'spin button' 'numeric'
      N SET 'LIMITS' (10 20)
0 0
      N GET 'LIMITS'
10 20
      N SET 'SELECTION' 3
0 0
      N GET 'SELECTION'
3
      N GET 'DATA'
13
      N SET 'SELECTION' 11
0 4
      N SET 'SELECTION' ¯1
0 4
      N SET 'LIMITS' (20 10)
0 4
      N GET 'LIMITS'
10 20
      N SET 'DATA' 99
0 0
      N GET 'DATA'
13
      ⍝ A list spin button: DATA LIST, SELECTION by index, DATA the shown text.
      P←D MAKE 'spin button' ''
      P GET 'SELECTION'
¯1
      P SET 'DATA LIST' ('red' 'green' 'blue')
0 0
      P SET 'SELECTION' 2
0 0
      P GET 'DATA'
blue
      P GET 'UNICODE DATA'
blue
      P GET 'SELECTION'
2
      P SET 'SELECTION' 3
0 4
      P SET 'DATA LIST' (0⍴⊂'')
0 4
      P SET 'DATA LIST' ('red' 5)
0 4
      P GET 'UNICODE DATA LIST'
 red green blue 
      P SET 'LIMITS' (1 2)
0 2
