# State properties through processor 145, headless: check boxes of two and three states, read-only
# entries and sliders, a combo box's list, APL input, dropped files, and a dialog's active and min/max states.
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
      ⍝ STATE CHECKED by button type: two-state boxes take 0 or 1, three-state ones 0, 1 or 2.
      C←D MAKE 'check box' ''
      T←D MAKE 'check box' '3state'
      C SET 'STATE CHECKED' 1
0 0
      C GET 'STATE CHECKED'
1
      C SET 'STATE CHECKED' 2
0 4
      T SET 'STATE CHECKED' 2
0 0
      T GET 'STATE CHECKED'
2
      T SET 'STATE CHECKED' 3
0 4
      T SET 'STATE CHECKED' ¯1
0 4
      T GET 'STATE CHECKED'
2
      ⍝ STATE READONLY of an entry field and of a slider (a read-only slider is disabled).
      E←D MAKE 'entry field' ''
      E SET 'STATE READONLY' 1
0 0
      E GET 'STATE READONLY'
1
      (E GET 'STYLE')
LEFT READONLY
      E SET 'STATE READONLY' 2
0 4
      S←D MAKE 'slider' ''
      S SET 'STATE READONLY' 1
0 0
      S GET 'STATE READONLY' 'STATE ENABLE'
1 0
      ⍝ STATE LIST VISIBLE of a combo box.
      B←D MAKE 'combo box' 'dropdown'
      B GET 'STATE LIST VISIBLE'
0
      B SET 'STATE LIST VISIBLE' 1
0 0
      B GET 'STATE LIST VISIBLE'
1
      B SET 'STATE LIST VISIBLE' 0
0 0
      B GET 'STATE LIST VISIBLE'
0
      ⍝ STATE APL and STATE ENABLE DRAGDROP.
      E SET 'STATE APL' 1
0 0
      E GET 'STATE APL'
1
      M←D MAKE 'MLE' ''
      M SET 'STATE ENABLE DRAGDROP' 1
0 0
      M GET 'STATE ENABLE DRAGDROP'
1
      ⍴M GET 'DROPPED FILES'
0
      E SET 'STATE ENABLE DRAGDROP' 1
0 2
      ⍝ A dialog: STATE ACTIVE (0 activates too), STATE MINMAX 0 1 2, STATE RESIZING.
      D SET 'STATE ACTIVE' 0
0 0
      D GET 'STATE ACTIVE'
1
      D SET 'STATE ACTIVE' 5
0 4
      Z←D GET 'SIZE'
      D SET 'STATE MINMAX' 1
0 0
      D GET 'STATE MINMAX'
1
      D SET 'STATE MINMAX' 2
0 0
      D GET 'STATE MINMAX' 'STATE VISIBLE'
2 0
      D SET 'STATE MINMAX' 0
0 0
      D GET 'STATE MINMAX' 'STATE VISIBLE'
0 1
      Z≡D GET 'SIZE'
1
      D SET 'STATE MINMAX' 3
0 4
      D GET 'STATE RESIZING'
0
      D SET 'STATE RESIZING' 1
0 0
      E GET 'STATE ACTIVE'
0 2
