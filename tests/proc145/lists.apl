# List views, a dialog's status bar and tab controls through processor 145, headless: headings and
# rows in both text widths, views, widths, justification, selections, checks, status parts and tab pages.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←W GET K' 'R←REQ ''AplGetProperty'' W K 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
GET
      ⎕FX 'R←W SET KV' 'R←2↑REQ ''AplSetProperty'' W (1⊃KV) (2⊃KV)'
SET
      ⎕FX 'R←D MAKE CS' 'R←2⊃REQ ''AplCreateControl'' D (1⊃CS) (2⊃CS) 0'
MAKE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      ⍝ A list view: headings, rows as a nested matrix, both text widths.
      V←D MAKE 'listview' ''
      V GET 'HEADINGS'

      V SET 'HEADINGS' ('Name' 'Size' 'Kind')
0 0
      V GET 'HEADINGS'
 Name Size Kind 
      V SET 'DATA' (3 3⍴'a.txt' '10' 'text' 'b.png' '200' 'image' 'c.apl' '3' 'code')
0 0
      V GET 'DATA'
 a.txt 10  text  
 b.png 200 image 
 c.apl 3   code  
      ⍴V GET 'UNICODE DATA'
3 3
      V SET 'DATA' (2 2⍴⊂'x')
0 4
      V SET 'DATA' ('a' 'b')
0 4
      V SET 'DATA' (3 3⍴'a' 'b' 'c' 'd' 'e' 'f' 'g' 'h' 5)
0 4
      ⍴V GET 'DATA'
3 3
      ⍝ The same number of headings keeps the rows; another number deletes them.
      V SET 'UNICODE HEADINGS' ('File' 'Bytes' 'Type')
0 0
      ⍴V GET 'DATA'
3 3
      ⍝ VIEW, WIDTHS, JUSTIFY, HEADING SELECTION.
      V GET 'VIEW'
3
      V SET 'VIEW' 1
0 0
      V GET 'VIEW'
1
      V SET 'VIEW' 3
0 0
      V GET 'VIEW'
3
      V SET 'VIEW' 4
0 4
      V SET 'WIDTHS' (120 60 80)
0 0
      V GET 'WIDTHS'
120 60 80
      V SET 'WIDTHS' (120 ¯60 80)
0 4
      V SET 'WIDTHS' (120 60)
0 4
      V GET 'JUSTIFY'
¯1 ¯1 ¯1
      V SET 'JUSTIFY' (¯1 0 1)
0 0
      V GET 'JUSTIFY'
¯1 0 1
      V SET 'JUSTIFY' (¯1 0 2)
0 4
      V GET 'HEADING SELECTION'
0
      V SET 'HEADING SELECTION' 2
0 0
      V GET 'HEADING SELECTION'
2
      V SET 'HEADING SELECTION' 3
0 4
      ⍝ SELECTION, FOCUS, PICTURE INDEXES, TOP INDEX.
      V GET 'SELECTION'

      V SET 'SELECTION' (0 2)
0 0
      V GET 'SELECTION'
0 2
      V SET 'SELECTION' 3
0 4
      V SET 'SELECTION' (1 ¯1)
0 4
      V GET 'SELECTION'
0 2
      V SET 'SELECTION' (⍳0)
0 0
      ⍴V GET 'SELECTION'
0
      V GET 'FOCUS'

      V SET 'FOCUS' 1
0 0
      V GET 'FOCUS'
1
      V SET 'FOCUS' 7
0 4
      V SET 'PICTURE INDEXES' (¯1 ¯1 ¯1)
0 0
      V GET 'PICTURE INDEXES'
¯1 ¯1 ¯1
      V SET 'PICTURE INDEXES' (¯2 0 0)
0 4
      V GET 'TOP INDEX'
0
      V GET 'STATE CHECKED'
0 2
      ⍝ A single-selection list view takes one index.
      W←D MAKE 'listview' 'singlesel'
      W SET 'HEADINGS' (,⊂'Only')
0 0
      W SET 'DATA' (4 1⍴'one' 'two' 'three' 'four')
0 0
      W SET 'SELECTION' (2 3)
0 4
      W SET 'SELECTION' 3
0 0
      W GET 'SELECTION'
3
      ⍝ A list view with check boxes.
      C←D MAKE 'listview' 'checkboxes'
      C SET 'HEADINGS' (,⊂'Task')
0 0
      C SET 'DATA' (3 1⍴'wash' 'dry' 'fold')
0 0
      C SET 'STATE CHECKED' (0 1 2)
0 0
      C GET 'STATE CHECKED'
0 1 2
      C SET 'STATE CHECKED' (0 1 3)
0 4
      C SET 'STATE CHECKED' (0 1)
0 4
      ⍝ A dialog's status bar: simple text, then parts with their borders.
      D GET 'STATUS VISIBLE'
0
      D SET 'STATUS DATA' 'x'
0 4
      D SET 'STATUS VISIBLE' 1
0 0
      D GET 'STATUS VISIBLE'
1
      D SET 'STATUS DATA' 'Ready'
0 0
      D GET 'STATUS DATA'
Ready
      ⍴D GET 'STATUS PARTS'
0
      D SET 'STATUS PARTS' (2 3⍴100 200 ¯1 ¯1 0 1)
0 0
      D GET 'STATUS PARTS'
100 200 ¯1
 ¯1   0  1
      D SET 'UNICODE STATUS DATA' ('one' 'two' 'three')
0 0
      D GET 'STATUS DATA'
 one two three 
      D SET 'STATUS DATA' ('one' 'two')
0 4
      D SET 'STATUS PARTS' (2 2⍴100 ¯1 0 2)
0 4
      D SET 'STATUS PARTS' (3 2⍴0)
0 4
      D SET 'STATUS VISIBLE' 0
0 0
      D GET 'STATUS VISIBLE'
0
      ⍝ A tab control: pages of (window, label, picture); SELECTION shows a page's window.
      T←D MAKE 'tab' ''
      T GET 'DATA'
      ⍴T GET 'DATA'
0 3
      P1←D MAKE 'MLE' ''
      P2←D MAKE 'list box' ''
      T SET 'DATA' (2 2⍴P1 'First' P2 'Second')
0 0
      (T GET 'UNICODE DATA')[;2 3]
 First     
 Second    
      (T GET 'DATA')[;1]≡P1 P2
1
      T GET 'SELECTION'
0
      (P1 P2) GET 'STATE VISIBLE'
1 0
      T SET 'SELECTION' 1
0 0
      (P1 P2) GET 'STATE VISIBLE'
0 1
      T SET 'SELECTION' 2
0 4
      T SET 'DATA' (1 2⍴12345 'Bad')
0 4
      T SET 'DATA' (1 3⍴0 'Pic' 'file.bmp')
0 4
      ⍝ A picture row: the runtime's own icon; DATA gives the descriptions back as they were set.
      T SET 'DATA' (2 3⍴P1 'Icon' ('icon' 1001 'keyres') P2 'None' (0⍴0))
0 0
      (T GET 'DATA')[;3]≡('icon' 1001 'keyres') (0⍴0)
1
      T SET 'DATA' (2 3⍴P1 'Icon' ('icon' 1001 'keyres') P2 'Bad' ('icon' 9999 'keyres'))
0 4
      (T GET 'UNICODE DATA')[;2]
 Icon None 
      T SET 'DATA' (0 3⍴0)
0 0
      ⍴T GET 'DATA'
0 3
