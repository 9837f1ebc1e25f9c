# Properties bound to variables of the program with AplShareWindow (processor 145, headless):
# assigning the variable sets the property, referencing it reads the property as it is now.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible' 0
      E←2⊃REQ 'AplCreateControl' D 'Entry field' '' 10
      ⍝ A property bound to a variable: assigning it sets the property, referencing it reads it.
      2↑REQ 'AplShareWindow' E 'TEXT' 'DATA'
0 0
      2↑REQ 'AplShareWindow' D 'WHERE' 'POSITION'
0 0
      145 ⎕SVO 2 5⍴'TEXT WHERE'
2 2
      TEXT←'bound'
      4⊃3⊃REQ 'AplGetProperty' E 'DATA' 0
bound
      X←REQ 'AplSetProperty' E 'DATA' 'changed'
      TEXT
changed
      WHERE
175 176
      WHERE←30 40
      4⊃3⊃REQ 'AplGetProperty' D 'POSITION' 0
30 40
      ⍝ A property without both handlers cannot be bound.
      2↑REQ 'AplShareWindow' E 'NOPE' 'TYPES'
4 0
      2↑REQ 'AplShareWindow' E 'NOPE'
3 0
      2↑REQ 'AplShareWindow' 12345 'NOPE' 'DATA'
0 1
