# Window API functions of processor 145, headless: system colours, the code page, the desktop,
# window identifiers, enabling, showing, fonts and trace lines.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⍝ The interlock holds as soon as the share is complete, before any request.
      ⎕SVC 'G'
1 1 1 1
      ⍝ System colours by the older system's indexes; -43 and indexes out of range have none.
      (2↑REQ 'WinQuerySysColor' 1 ¯42 0)≡0,(2⊃REQ 'WinQuerySysColor' 1 ¯40 0)
1
      1↑REQ 'WinQuerySysColor' 1 ¯43 0
4
      1↑REQ 'WinQuerySysColor' 1 ¯9 0
4
      1↑REQ 'WinQuerySysColor' 1 ¯51 0
4
      ⍝ The code page, the desktop and windows that are not ours.
      2↑REQ 'WinQueryCp' 1
0 1252
      2↑REQ 'WinQueryCp' 0
0 0
      (2⊃REQ 'WinQueryDesktopWindow' 0 0)>0
1
      2↑REQ 'WinIsWindow' 0 1
0 1
      2↑REQ 'WinIsWindow' 0 99999
0 0
      D←2⊃REQ 'WinCreateDlg' 1 1 0 '' 0
      E←2⊃REQ 'AplCreateControl' D 'Entry field' '' 10
      2↑REQ 'AplSetFont' E '10.Courier'
0 1
      2↑REQ 'AplEnableAplInput' E 1
0 0
      2↑REQ 'WinQueryWindowUShort' E ¯1
0 10
      2↑REQ 'WinQueryWindowUShort' E 0
4 0
      2↑REQ 'WinEnableWindow' E 0
0 0
      4⊃3⊃REQ 'AplGetProperty' E 'STATE ENABLE' 0
0
      2↑REQ 'WinEnableWindow' E 2
4 0
      2↑REQ 'WinSetWindowPos' D 3 0 0 0 0 8
0 1
      4⊃3⊃REQ 'AplGetProperty' D 'STATE VISIBLE' 0
1
      2↑REQ 'AplDebugMsg' 'a trace line'
0 0
      2↑REQ 'AplSetWindowText' 1 2 3
0 0
