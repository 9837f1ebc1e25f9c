# User library services where the option that allows native calls is off (the default).
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⍝ Without the option that allows native calls nothing is loaded or read.
      2↑REQ 'AplLoadService' 'Scale' 'libp145testlib.so' (4 ¯6) 6
4 0
      2↑REQ 'Scale' 3 2.5
2 0
      2↑REQ 'AplStrLen' 8
4 0
      2↑REQ 'AplCopyMem' 'abc' 'xyz' 3
4 0
