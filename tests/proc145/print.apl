# The print object of processor 145 from APL, headless: made through DosQueryProcAddr,
# WinRegisterClass and WinCreateWindow, laid out by its properties and driven by WinSendMsg;
# messages in the wrong state, refused fonts and a cancelled document.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⎕FX 'R←SEND M' 'R←2⊃REQ ''WinSendMsg'' P (1⊃M) (2⊃M) (3⊃M)'
SEND
      ⍝ The print object is made as a program makes it: the procedure's address, the class
      ⍝ confirmed, the window created.
      A←5⊃3⊃REQ 'DosQueryProcAddr' 0 0 'AplPrintObject' 0
      2⊃REQ 'WinRegisterClass' 0 'KALO PRINT UNICODE' A 0 8
1
      P←2⊃REQ 'WinCreateWindow' 2 'KALO PRINT UNICODE' '' 0 0 0 0 0 1 3 0 0 0
      P>0
1
      2⊃REQ 'WinCreateWindow' 1 'KALO PRINT UNICODE' '' 0 0 0 0 0 1 3 0 0 0
0
      1↑REQ 'DosQueryProcAddr' 0 0 'Other' 0
4
      ⍝ Its layout is set through properties while no document is open.
      2↑REQ 'AplSetProperty' P ('PRINTER' 'FILENAME' 'MARGINS') ('To a PDF file' 'p145_print_transcript.pdf' (36 36 36 36))
0 0
      4⊃3⊃REQ 'AplGetProperty' P ('PRINTER' 'MARGINS') 0
 To a PDF file  36 36 36 36 
      ⍝ Messages in the wrong state answer 1; a document prints text over lines and pages.
      SEND 4109 'too early' 0
1
      SEND 4107 'Kalo' 65536
0
      SEND 4107 'again' 65536
1
      SEND 4116 'Header' 0
0
      SEND 4118 0 '12.DejaVu Sans Bold'
0
      SEND 4118 0 'DejaVu Sans'
3
      SEND 4118 7 '12.DejaVu Sans'
3
      SEND¨(4109 'A line of text' 0)(4110 0 0)(4111 0 0)(4109 'Second page' 0)
0 0 0 0
      SEND 4121 0 0
2
      SEND 4111 5 0
0
      SEND 4121 0 0
2
      2↑REQ 'AplSetProperty' P 'FILENAME' 'x.pdf'
0 4
      ⍝ A cancelled document leaves no file behind; then none is open.
      SEND 4113 0 0
0
      SEND 4112 0 0
1
      2↑REQ 'WinDestroyWindow' P
0 1
      ⎕SVR 'G'
2
