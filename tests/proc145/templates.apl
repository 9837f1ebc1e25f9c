# Dialogs from templates (processor 145, headless): a form read as a template makes a second
# form with the same controls, found by their identifiers, filled, read back and raising events.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⎕FX 'R←W GET P' 'R←4⊃3⊃REQ ''AplGetProperty'' W P 0'
GET
      ⎕FX 'R←W SET PV' 'R←2↑REQ ''AplSetProperty'' W (1⊃PV) (2⊃PV)'
SET
      ⍝ A form made from keywords, read as a template, and a second form made from that template.
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible' 0
      X←D SET 'DATA' 'Address'
      B←2⊃REQ 'AplCreateControl' D 'Push button' '' 11
      E←2⊃REQ 'AplCreateControl' D 'Entry field' '' 12
      X←E SET 'POSITION' (10 40)
      T←D GET 'TEMPLATE'
      0<⍴T
1
      D2←2⊃REQ 'WinCreateDlg' 1 1 0 T 0
      D2>0
1
      ⍴3⊃3⊃REQ 'AplGetChildren' D2 0
2
      D2 GET 'DATA'
Address
      ⍝ Its controls are found by their identifiers, filled and read back, and raise their events.
      E2←2⊃REQ 'WinWindowFromID' D2 12
      E2 GET 'CLASS'
Entry field
      E2 SET 'DATA' 'Main Street 1'
0 0
      E2 GET 'DATA'
Main Street 1
      B2←2⊃REQ 'WinWindowFromID' D2 11
      X←REQ 'AplWaitMsg' 0 0 0 0 1
      X←B2 SET 'EVENTS' (1 2⍴'Command' 'clicked')
      2↑REQ 'WinSendMsg' B2 245 0 0
0 0
      (3⊃REQ 'AplWaitMsg' 0 0 0 0 0 5)[1 3 6]
 AplWaitMsg 273 clicked 
      2↑REQ 'WinDestroyWindow' D2
0 1
      ⎕SVR 'G'
2
