# Geometry and hierarchy of processor 145's windows, headless: bottom-left positions and sizes, the
# children and parent of a form, states, values spread over several windows and keywords, the
# creation rules, and a thousand forms made and closed leaving nothing behind.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'VISIBLE' 0
      ⍝ A new form: lower left corner at (100, 100), 200 by 100, in dialog units (a 7 by 14 character is 4 by 8).
      4⊃3⊃REQ 'AplGetProperty' D ('POSITION' 'SIZE') 0
 175 176  350 175 
      ⍝ Controls start at the lower left corner of the client area.
      K←2⊃¨REQ¨(⊂'AplCreateControl' D),¨('Push button' '' 2)('Check box' '' 3)('Radio button' '' 4)('Group box' '' 5)('Text' '' 6)
      K2←2⊃¨REQ¨(⊂'AplCreateControl' D),¨('MLE' '' 7)('Scroll bar' 'vertical' 8)('Entry field' 'center' 9)('Combo box' '' 'CLIENT')
      4⊃3⊃REQ 'AplGetProperty' K 'POSITION' 0
 0 0  0 0  0 0  0 0  0 0 
      4⊃3⊃REQ 'AplGetProperty' (1↑K) 'DATA' 0
Cancel
      4⊃3⊃REQ 'AplGetProperty' (K2[4]) ('POSITION' 'SIZE') 0
 0 0  350 175 
      4⊃3⊃REQ 'AplGetProperty' D 'CLIENT SIZE' 0
350 175
      ⍝ The hierarchy: the form's children are its controls, each control's parent the form.
      Z←3⊃3⊃REQ 'AplGetChildren' D 0
      (Z[⍋Z])≡Y[⍋Y←K,K2]
1
      (2⊃REQ 'AplGetParent' (1↑K))=D
1
      3⊃3⊃REQ 'AplGetChildren' (1↑K) 0

      ⍝ States.
      2↑REQ 'AplSetProperty' (K[2]) 'STATE CHECKED' 1
0 0
      4⊃3⊃REQ 'AplGetProperty' (K[2 3]) 'STATE CHECKED' 0
1 0
      4⊃3⊃REQ 'AplGetProperty' (K[1]) ('STATE ENABLE' 'STATE VISIBLE') 0
1 1
      2↑REQ 'AplSetProperty' (K[1]) ('STATE ENABLE' 'STATE VISIBLE') (0 0)
0 0
      4⊃3⊃REQ 'AplGetProperty' (K[1]) ('STATE ENABLE' 'STATE VISIBLE') 0
0 0
      2↑REQ 'AplGetProperty' (K[4]) 'STATE FOCUS' 0
0 2
      2↑REQ 'AplGetProperty' (K[1]) 'STATE CHECKED' 0
0 2
      ⍝ Several windows and keywords: values are taken keyword by keyword, window by window.
      2↑REQ 'AplSetProperty' (K[2 3]) 'USER DATA' (11 12)
0 0
      4⊃3⊃REQ 'AplGetProperty' (K[2 3]) 'USER DATA' 0
11 12
      2↑REQ 'AplSetProperty' (K[2 3]) 'USER DATA' (⊂5)
0 0
      4⊃3⊃REQ 'AplGetProperty' (K[2 3]) ('USER DATA' 'ID') 0
 5 5  3 4 
      2↑REQ 'AplSetProperty' (K[2 3]) 'USER DATA' (1 2 3)
3 0
      ⍝ A text is one value, even as long as the count of values asked for.
      2↑REQ 'AplSetProperty' (K[5]) ('NAME' 'TOOL TIP' 'DATA') 'Tab'
3 0
      2↑REQ 'AplSetProperty' (K[2 3]) 'USER DATA' 'ab'
3 0
      2↑REQ 'AplSetProperty' (K[5]) ('DATA' 'NAME') ('Label' 'caption')
0 0
      4⊃3⊃REQ 'AplGetProperty' D ('DATA' 'NAME') 0 'caption'
 Label caption 
      2↑REQ 'AplSetProperty' (K[5]) 'APPLICATION DATA' (⊂2 2⍴⍳4)
0 0
      4⊃3⊃REQ 'AplGetProperty' (K[5]) 'APPLICATION DATA' 0
 1 2 
 3 4 
      ⍝ Creation: class names and keyword rules.
      2↑REQ 'AplCreateControl' D 'Combo box' 'dropdown dropdownlist' 20
4 0
      2↑REQ 'AplCreateControl' D 'Push button' '' 21 (3 3)
4 0
      2↑REQ 'AplCreateControl' D 'ActiveX' '' 22
3 0
      2↑REQ 'AplCreateControl' D 'Dial' '' 23
4 0
      1↑REQ 'AplCreateControl' D 'Push button' ''
0
      2↑REQ 'AplCreateControl' D 'Push button'
3 0
      2↑REQ 'AplCreateControl' 0 'Push button' '' 24
4 0
      2↑REQ 'AplCreateControl' D 'Treeview' 'linesatroot' 25
4 0
      I←2⊃REQ 'AplCreateControl' D 'Push button' 'invisible' 26
      4⊃3⊃REQ 'AplGetProperty' I 'STATE VISIBLE' 0
0
      ⍝ Places beyond any screen are held at the window layer's edge.
      2↑REQ 'AplSetProperty' (D,K[1]) 'POSITION' ((¯2147483648 2147483647)(2147483647 ¯2147483648))
0 0
      4⊃3⊃REQ 'AplGetProperty' (D,K[1]) 'POSITION' 0
 ¯134217728 134218321  134217728 ¯134217578 
      2↑REQ 'AplSetProperty' (D,K[1]) 'POSITION' ((175 176)(0 0))
0 0
      ⍝ SPLIT and SPLITH divide a form into two panes, its first two controls, about a bar in the middle; sizing the form lays them out again.
      S←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder split' 0
      P←2⊃¨REQ¨(⊂'AplCreateControl' S),¨('MLE' '' 1)('List box' '' 2)
      4⊃3⊃REQ 'AplGetProperty' S 'STYLE' 0
SIZEBORDER VISIBLE SPLIT
      4⊃3⊃REQ 'AplGetProperty' P ('POSITION' 'SIZE') 0
  180 0  0 0    170 175  171 175  
      2↑REQ 'AplSetProperty' S 'SIZE' (400 200)
0 0
      4⊃3⊃REQ 'AplGetProperty' P ('POSITION' 'SIZE') 0
  205 0  0 0    195 200  196 200  
      H←2⊃REQ 'WinCreateDlg' 1 1 0 'visible splith' 0
      P←2⊃¨REQ¨(⊂'AplCreateControl' H),¨('MLE' '' 1)('List box' '' 2)
      4⊃3⊃REQ 'AplGetProperty' P ('POSITION' 'SIZE') 0
  0 0  0 92    350 83  350 83  
      ⍝ Both at once are refused.
      2↑REQ 'WinCreateDlg' 1 1 0 'split splith' 0
4 0
      2↑¨REQ¨(⊂⊂'WinDestroyWindow'),¨S H
 0 1  0 1 
      ⍝ A thousand forms made and closed leave nothing behind.
      CTL←('Push button' '' 1)('Entry field' '' 2)('List box' '' 3)('Combo box' '' 4)
      ⎕FX 'FORM' 'F←2⊃REQ ''WinCreateDlg'' 1 1 0 ''visible'' 0' 'X←REQ¨(⊂''AplCreateControl'' F),¨CTL' 'X←REQ ''AplSetProperty'' F ''DATA'' ''form''' 'X←REQ ''WinDestroyWindow'' F'
FORM
      ⎕FX 'MAKE N' 'L:→(N=0)/0' 'FORM' 'N←N-1' '→L'
MAKE
      MAKE 1
      A←0
      A←⎕WA
      MAKE 1000
      A=⎕WA
1
      (3⊃3⊃REQ 'AplGetChildren' 1 0)≡,D
1
      2↑REQ 'WinDestroyWindow' D
0 1
      3⊃3⊃REQ 'AplGetChildren' 1 0

      ⎕SVR 'G'
2
