# The clipboard as properties of the desktop through processor 145, headless: text, arrays in the
# system's own format with a text form beside them when they have one, and refusals.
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
      ⍝ The clipboard through the desktop (window 1): text, arrays with a text form beside them, links.
      1 SET 'CLIPBOARD TEXT' 'hello world'
0 0
      1 GET 'CLIPBOARD TEXT'
hello world
      1 GET 'CLIPBOARD DATA'
 hello world 
      1 SET 'CLIPBOARD DATA' (2 3⍴⍳6)
0 0
      1 GET 'CLIPBOARD DATA'
1 2 3
4 5 6
      1 GET 'CLIPBOARD UNICODE DATA'
1 2 3
4 5 6
      1 GET 'CLIPBOARD TEXT'
0 4
      1 SET 'CLIPBOARD UNICODE DATA' ('one' 'two')
0 0
      1 GET 'CLIPBOARD DATA'
 one two 
      1 SET 'CLIPBOARD TEXT' 5
0 4
      1 SET 'CLIPBOARD LINK' 'x'
0 0
      1 GET 'CLIPBOARD LINK'
0 4
      D GET 'CLIPBOARD TEXT'
0 2
