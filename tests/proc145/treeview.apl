# Tree views through processor 145, headless: the whole tree as rows of level, text and images in
# depth-first order, refused level jumps and images, and the expanded, checked, selection and top states.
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
      ⍝ A tree view as rows of (level text image selected-image) in depth-first order.
      V←D MAKE 'treeview' 'hasbuttons haslines checkboxes'
      ⍴V GET 'DATA'
0
      T←5 4⍴0 'root' ¯1 ¯1 1 'child' ¯1 ¯1 2 'grandchild' ¯1 ¯1 1 'second child' ¯1 ¯1 0 'second root' ¯1 ¯1
      V SET 'DATA' T
0 0
      V GET 'DATA'
 0 root         ¯1 ¯1 
 1 child        ¯1 ¯1 
 2 grandchild   ¯1 ¯1 
 1 second child ¯1 ¯1 
 0 second root  ¯1 ¯1 
      T≡V GET 'DATA'
1
      ⍝ Levels must start at 0 and grow by one at most; images need a picture list to index.
      V SET 'DATA' (1 4⍴1 'deep' ¯1 ¯1)
0 4
      V SET 'DATA' (2 4⍴0 'a' ¯1 ¯1 2 'b' ¯1 ¯1)
0 4
      V SET 'DATA' (1 4⍴0 'a' ¯2 ¯1)
0 4
      V SET 'DATA' (1 3⍴0 'a' ¯1)
0 4
      ⍴V GET 'DATA'
5 4
      V SET 'PICTURE LIST' (0 1)
0 0
      V SET 'DATA' (1 4⍴0 'pic' 2 0)
0 4
      V SET 'DATA' (2 4⍴0 'pic' 1 0 1 'sub' 0 1)
0 0
      V GET 'DATA'
 0 pic 1 0 
 1 sub 0 1 
      V SET 'UNICODE DATA' T
0 0
      ⍝ Expanded, checked, selection and top index, all in item order.
      V GET 'STATE EXPANDED'
0 0 0 0 0
      V SET 'STATE EXPANDED' (1 1 0 0 0)
0 0
      V GET 'STATE EXPANDED'
1 1 0 0 0
      V SET 'STATE EXPANDED' (1 1 0 0)
0 4
      V GET 'STATE CHECKED'
0 0 0 0 0
      V SET 'STATE CHECKED' (2 0 1 1 1)
0 0
      V GET 'STATE CHECKED'
2 0 1 1 1
      V SET 'STATE CHECKED' (3 0 1 1 1)
0 4
      V SET 'SELECTION' 3
0 0
      V GET 'SELECTION'
3
      V SET 'SELECTION' 5
0 4
      V SET 'SELECTION' (⍳0)
0 0
      ⍴V GET 'SELECTION'
0
      V GET 'TOP INDEX'
1
      ⍝ Empty: every item goes; a selection then can only be empty.
      V SET 'DATA' (⍳0)
0 0
      ⍴V GET 'DATA'
0
      V SET 'SELECTION' 0
0 4
      V SET 'SELECTION' (⍳0)
0 0
      W←D MAKE 'treeview' ''
      W SET 'STATE CHECKED' (⍳0)
0 2
