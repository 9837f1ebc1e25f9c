# AplSizeToText (processor 145, headless): controls sized to their text and items.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible' 0
      B←2⊃REQ 'AplCreateControl' D 'Push button' '' 1
      L←2⊃REQ 'AplCreateControl' D 'List box' '' 2
      P←2⊃REQ 'AplCreateControl' D 'Progress bar' '' 3
      ⍝ A push button sized to its text grows with it and keeps its lower left corner; an empty
      ⍝ list box is ten lines high, one of three items less.
      X←REQ 'AplSetProperty' B 'POSITION' (10 10)
      2↑REQ 'AplSizeToText' B
0 0
      S1←4⊃3⊃REQ 'AplGetProperty' B 'SIZE' 0
      X←REQ 'AplSetProperty' B 'DATA' 'A much longer caption'
      2↑REQ 'AplSizeToText' B
0 0
      S2←4⊃3⊃REQ 'AplGetProperty' B 'SIZE' 0
      (S2[1]>S1[1]),S2[2]=S1[2]
1 1
      4⊃3⊃REQ 'AplGetProperty' B 'POSITION' 0
10 10
      2↑REQ 'AplSizeToText' L
0 0
      E←4⊃3⊃REQ 'AplGetProperty' L 'SIZE' 0
      X←REQ 'AplSetProperty' L 'DATA' ('one' 'two' 'six')
      2↑REQ 'AplSizeToText' L
0 0
      F←4⊃3⊃REQ 'AplGetProperty' L 'SIZE' 0
      E[2]>F[2]
1
      2↑REQ 'AplSizeToText' D 2
0 0
      ⍝ Classes that cannot be sized, and bad arguments.
      2↑REQ 'AplSizeToText' P
4 0
      2↑REQ 'AplSizeToText' 12345
4 0
      2↑REQ ⊂'AplSizeToText'
3 0
