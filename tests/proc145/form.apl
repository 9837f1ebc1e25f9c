# A form made through processor 145, headless: the version reply, a push button, an entry field,
# a list box and a combo box; text, position and size; a click and typed text back through
# AplWaitMsg in order; the return codes of unknown names and bad arguments; closing the form.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⍝ The version: (return code, numeric result, the request echoed).
      R←REQ ⊂'aplversion'
      R
 0 26  aplversion  
      ⍴R
3
      (3⊃R)≡⊂'aplversion'
1
      REQ 'AplVersion' 1
 3 0   AplVersion 1  
      ⍝ Unknown names, a simple request, a name given as an address.
      REQ ⊂'NoSuchFunction'
 2 0  NoSuchFunction  
      REQ 'AplVersion'
 1 0 AplVersion 
      REQ 17 'AplVersion'
 1 0   17 AplVersion  
      REQ (⊂'AplVersion' 17) 1
 1 0     AplVersion 17   1  
      ⍝ A form with a push button, an entry field, a list box and a combo box.
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      D>0
1
      R←REQ 'AplCreateControl' D 'push button' '' 'OK'
      R[1]
0
      B←2⊃R
      E←2⊃REQ 'AplCreateControl' D 'Entry field' '' 10
      L←2⊃REQ 'AplCreateControl' D 'List box' '' 11
      C←2⊃REQ 'AplCreateControl' D 'Combo box' 'dropdown' 12
      0∊B E L C
0
      ⍝ Text, position and size.
      R←REQ 'AplGetProperty' B 'DATA' 0
      4⊃3⊃R
Ok
      2↑REQ 'AplSetProperty' D 'DATA' 'A small form'
0 0
      4⊃3⊃REQ 'AplGetProperty' D 'data' 0
A small form
      2↑REQ 'AplSetProperty' E 'DATA' 'hello'
0 0
      4⊃3⊃REQ 'AplGetProperty' E 'DATA' 0
hello
      4⊃3⊃REQ 'AplGetProperty' E 'UNICODE DATA' 0
hello
      4⊃3⊃REQ 'AplGetProperty' (B E L) 'POSITION' 0
 0 0  0 0  0 0 
      2↑REQ 'AplSetProperty' (B E) 'POSITION' ((10 20) (10 60))
0 0
      4⊃3⊃REQ 'AplGetProperty' (B E) 'POSITION' 0
 10 20  10 60 
      2↑REQ 'AplSetProperty' D 'SIZE' (300 200)
0 0
      4⊃3⊃REQ 'AplGetProperty' D 'SIZE' 0
300 200
      4⊃3⊃REQ 'AplGetProperty' (B E) 'POSITION' 0
 10 20  10 60 
      2↑REQ 'AplSetProperty' B 'SIZE' (80 30)
0 0
      4⊃3⊃REQ 'AplGetProperty' B ('SIZE' 'POSITION') 0
 80 30  10 20 
      4⊃3⊃REQ 'AplGetProperty' (B E) ('POSITION' 'ID') 0
  10 20  10 60   1 10 
      2↑REQ 'AplSetProperty' L 'DATA' ('one' 'two' 'three')
0 0
      4⊃3⊃REQ 'AplGetProperty' L 'DATA' 0
 one two three 
      2↑REQ 'AplSetProperty' L 'SELECTION' 1
0 0
      4⊃3⊃REQ 'AplGetProperty' L 'SELECTION' 0
1
      2↑REQ 'AplSetProperty' C 'DATA LIST' ('red' 'green')
0 0
      4⊃3⊃REQ 'AplGetProperty' C 'DATA LIST' 0
 red green 
      2↑REQ 'AplSetProperty' C 'SELECTION' 1
0 0
      4⊃3⊃REQ 'AplGetProperty' C ('SELECTION' 'DATA') 0
 1 green 
      (2⊃REQ 'WinWindowFromID' D 10)=E
1
      (2⊃REQ 'WinWindowFromID' D 0)=D
1
      ⍝ Properties a class does not have, and values of the wrong kind.
      2↑REQ 'AplGetProperty' B 'TYPES' 0
0 2
      2↑REQ 'AplGetProperty' B 'NO SUCH KEYWORD' 0
0 2
      2↑REQ 'AplSetProperty' B 'POSITION' (1 2 3)
0 4
      2↑REQ 'AplGetProperty' B 42 0
4 0
      2↑REQ 'AplGetProperty' B 'DATA'
3 0
      2↑REQ 'AplGetProperty' 12345 'DATA' 0
0 1
      2↑REQ 'AplSetProperty' B 'EVENTS' (1 2⍴'Select' 7)
0 4
      ⍝ Events: a click and typed text come back through AplWaitMsg in order.
      2↑REQ 'AplSetProperty' B 'EVENTS' (1 2⍴'Command' 7)
0 0
      2↑REQ 'AplSetProperty' E 'EVENTS' (1 2⍴'Change' (⊂'typed'))
0 0
      4⊃3⊃REQ 'AplGetProperty' E 'EVENTS' 0
 Change  typed  
      REQ 'AplWaitMsg' 0 0 0 0 1
 0 0   AplWaitMsg 0 0 0 0 1  
      2↑REQ 'WinSendMsg' B 245 0 0
0 0
      2↑REQ 'WinPostMsg' E 258 65 0
0 1
      2↑REQ 'WinPostMsg' E 258 66 0
0 1
      R←REQ 'AplWaitMsg' 0 0 0 0 0
      2↑R
0 0
      W←3⊃R
      (W[1 3 6]) (W[2]=D) (W[5]=B) (W[4]=1)
  AplWaitMsg 273 7   1 1 1 
      W←3⊃REQ 'AplWaitMsg' 0 0 0 0 0 1
      (W[1 3 6 7]) (W[2]=D) (W[5]=E) (W[4]=(256×256×768)+10)
  AplWaitMsg 273  typed  0   1 1 1 
      W←3⊃REQ 'AplWaitMsg' 0 0 0 0 0
      W[6]
  typed  
      4⊃3⊃REQ 'AplGetProperty' E 'DATA' 0
ABhello
      ⍝ An empty queue with a time-out of 0 answers at once.
      REQ 'AplWaitMsg' 0 0 0 0 0 0
 0 1   AplWaitMsg 0 0 0 0 0 0  
      ⍝ Arguments of the wait.
      2↑REQ 'AplWaitMsg' 0 0 0 0 0 ¯1
4 0
      2↑REQ 'AplWaitMsg' 0 0 0 0 1 2
4 0
      2↑REQ 'AplWaitMsg' 0 0 0 0 2
4 0
      2↑REQ 'AplWaitMsg' 0 0 0 0
3 0
      2↑REQ 'AplWaitMsg' 0 0 0 0 0 0 0 0
3 0
      2↑REQ 'AplWaitMsg' 0 0 (1 2) 0 0
3 0
      ⍝ AplReturn discards what was queued.
      X←REQ 'WinSendMsg' B 245 0 0
      2↑REQ ⊂'AplReturn'
0 0
      REQ 'AplWaitMsg' 0 0 0 0 0 0
 0 1   AplWaitMsg 0 0 0 0 0 0  
      ⍝ Messages that would carry an address are refused; a text goes as its own copy.
      2↑REQ 'WinSendMsg' E 12 0 1234
4 0
      2↑REQ 'WinSendMsg' E 12 0 'by message'
0 1
      4⊃3⊃REQ 'AplGetProperty' E 'DATA' 0
by message
      2↑REQ 'WinSendMsg' E 1024 0 0
4 0
      ⍝ A text only where the message reads one: not as a buffer the receiver writes (WM_GETTEXT,
      ⍝ LB_GETTEXT) nor as a structure; messages only the system sends (WM_CREATE, WM_NOTIFY, WM_DESTROY) not at all.
      2↑REQ 'WinSendMsg' E 13 100 'ab'
4 0
      2↑REQ 'WinSendMsg' L 393 0 'ab'
4 0
      2↑REQ 'WinSendMsg' E 1 0 'Listview'
4 0
      2↑REQ 'WinSendMsg' E 1 0 0
4 0
      2↑REQ 'WinSendMsg' E 78 0 0
4 0
      2↑REQ 'WinSendMsg' E 2 0 0
4 0
      2↑REQ 'WinSendMsg' E 130 0 0
4 0
      2↑REQ 'WinSendMsg' E 13 0 0
0 0
      ⍝ Closing the form.
      2↑REQ 'WinDestroyWindow' D
0 1
      2↑REQ 'WinIsWindow' 0 D
0 0
      2↑REQ 'WinIsWindow' 0 B
0 0
      2↑REQ 'AplGetProperty' B 'DATA' 0
0 1
      2↑REQ 'WinDestroyWindow' 0
0 1
      ⎕SVR 'G'
2
