# Text of processor 145's controls, headless: APL characters in DATA and UNICODE DATA, a text
# beyond the one-byte code page, and the lines of an MLE.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      D←2⊃REQ 'UniCreateDlg' 1 1 0 'visible' 0
      E←2⊃REQ 'AplCreateControl' D 'Entry field' '' 10
      M←2⊃REQ 'AplCreateControl' D 'MLE' '' 11
      ⍝ APL characters go both ways; a text beyond the one-byte code page only as UNICODE DATA.
      2↑REQ 'AplSetProperty' E 'DATA' '⍴⍳∆'
0 0
      4⊃3⊃REQ 'AplGetProperty' E ('DATA' 'UNICODE DATA') 0
 ⍴⍳∆ ⍴⍳∆ 
      2↑REQ 'AplSetProperty' E 'UNICODE DATA' (⎕UCS 1046 1091 1082)
0 0
      ⎕UCS 4⊃3⊃REQ 'AplGetProperty' E 'UNICODE DATA' 0
1046 1091 1082
      ⍝ The lines of an MLE.
      2↑REQ 'AplSetProperty' M 'DATA' ('first line' 'second' '')
0 0
      4⊃3⊃REQ 'AplGetProperty' M 'DATA' 0
 first line second 
      ⍴4⊃3⊃REQ 'AplGetProperty' M 'DATA' 0
2
      2↑REQ 'AplSetProperty' M 'DATA' (⊂'only')
0 4
      2↑REQ 'AplSetProperty' M 'DATA' (,⊂'only')
0 0
      4⊃3⊃REQ 'AplGetProperty' M 'DATA' 0
 only 
      2↑REQ 'AplSetProperty' M 'DATA' (1 2 3)
0 4
