# OFFSET anchors, a dialog's size limits and CURSOR POSITION through processor 145, headless.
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
      ⍝ OFFSET of a child: four anchors in percent, empty removes them; a top-level dialog has none.
      B←D MAKE 'push button' ''
      B GET 'OFFSET'
0 4
      B SET 'OFFSET' (0 100 0 100)
0 0
      B GET 'OFFSET'
0 100 0 100
      B SET 'OFFSET' (0 100 0)
0 4
      B SET 'OFFSET' (0 101 0 100)
0 4
      B GET 'OFFSET'
0 4
      B SET 'OFFSET' (⍳0)
0 0
      B GET 'OFFSET'
0 4
      D SET 'OFFSET' (0 0 0 0)
0 2
      ⍝ The anchors hold as the dialog grows: the button keeps its distance to the top edge.
      B SET 'POSITION' (10 50)
0 0
      B SET 'OFFSET' (0 100 0 100)
0 0
      D SET 'SIZE' (200 100)
0 0
      P←B GET 'POSITION'
      D SET 'SIZE' (200 160)
0 0
      (B GET 'POSITION')-P
0 60
      ⍝ MINIMUM SIZE and MAXIMUM SIZE of a dialog: 0 to 32767 each; a refusal removes the earlier one.
      D GET 'MAXIMUM SIZE'
0 4
      D SET 'MAXIMUM SIZE' (640 480)
0 0
      D GET 'MAXIMUM SIZE'
640 480
      D SET 'MAXIMUM SIZE' (40000 10)
0 4
      D GET 'MAXIMUM SIZE'
0 4
      D SET 'MINIMUM SIZE' (0 0)
0 0
      D GET 'MINIMUM SIZE'
0 0
      D SET 'MINIMUM SIZE' (¯1 5)
0 4
      D SET 'MINIMUM SIZE' 5
0 4
      B SET 'MINIMUM SIZE' (1 1)
0 2
      ⍝ The limits hold the dialog's size, as the program sets it and as the user drags it.
      D SET 'MAXIMUM SIZE' (300 200)
0 0
      D SET 'MINIMUM SIZE' (150 120)
0 0
      D SET 'SIZE' (1000 1000)
0 0
      D GET 'SIZE'
300 200
      D SET 'SIZE' (10 10)
0 0
      D GET 'SIZE'
150 120
      D SET 'SIZE' (200 160)
0 0
      D GET 'SIZE'
200 160
      ⍝ CURSOR POSITION is a pair from the lower left corner; setting it does nothing.
      ⍴B GET 'CURSOR POSITION'
2
      B SET 'CURSOR POSITION' (1 1)
0 0
