# AplWaitMsg over time (processor 145, headless): a time-out, a posted click, and which events
# are kept one by one (clicks) or coalesced (a dialog's moves and sizes).
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible' 0
      B←2⊃REQ 'AplCreateControl' D 'Push button' '' 'OK'
      2↑REQ 'AplSetProperty' B 'EVENTS' (1 2⍴'Command' 'clicked')
0 0
      ⍝ A wait with a time-out answers numeric result 1 and an empty event when nothing came.
      T←⎕AI[3]
      REQ 'AplWaitMsg' 0 0 0 0 0 1.9
 0 1   AplWaitMsg 0 0 0 0 0 0  
      (⎕AI[3]-T)≥900
1
      ⍝ A click posted before the wait is its answer.
      2↑REQ 'WinPostMsg' B 245 0 0
0 1
      R←REQ 'AplWaitMsg' 0 0 0 0 0 5
      2↑R
0 0
      (3⊃R)[1 3 6 7]
 AplWaitMsg 273 clicked 0 
      ⍝ Three clicks are three events; the dialog's move and size events are coalesced.
      2↑REQ 'AplSetProperty' D 'EVENTS' (2 2⍴'Move' 'moved' 'Size' 'sized')
0 0
      X←REQ¨3⍴⊂'WinSendMsg' B 245 0 0
      X←REQ 'AplSetProperty' D 'POSITION' (10 10)
      X←REQ 'AplSetProperty' D 'POSITION' (20 20)
      X←REQ 'AplSetProperty' D 'SIZE' (250 150)
      ⎕FX 'R←EVENTS' 'R←0⍴⊂''''' 'L:X←REQ ''AplWaitMsg'' 0 0 0 0 0 0' '→(1=2⊃X)/0' 'R←R,⊂6⊃3⊃X' '→L'
EVENTS
      EVENTS
 clicked clicked clicked moved sized 
