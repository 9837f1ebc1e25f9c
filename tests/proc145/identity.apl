# Identity, help and accelerators through processor 145, headless: tool tips up to 80 characters,
# context help, ID and NAME, and a dialog's accelerator table with its refused rows.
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
      ⍝ UNICODE TOOL TIP: at most 80 characters; TOOL TIP reads the same value.
      B←D MAKE 'push button' ''
      B GET 'TOOL TIP'
0 4
      B SET 'UNICODE TOOL TIP' (80⍴'abc')
0 0
      ⍴B GET 'TOOL TIP'
80
      B SET 'UNICODE TOOL TIP' (81⍴'abc')
0 4
      ⍴B GET 'UNICODE TOOL TIP'
80
      D SET 'UNICODE TOOL TIP' 'x'
0 2
      ⍝ CONTEXT HELP needs a text form.
      B SET 'CONTEXT HELP' 'Presses the button.'
0 0
      B GET 'CONTEXT HELP'
Presses the button.
      B SET 'CONTEXT HELP' (2 2⍴⍳4)
0 4
      B GET 'UNICODE CONTEXT HELP'
Presses the button.
      ⍝ ID and NAME.
      B SET 'ID' 12
0 0
      B GET 'ID'
12
      B SET 'ID' ¯1
0 4
      B SET 'ID' 65536
0 4
      B SET 'NAME' 'OK'
0 0
      B GET 'NAME'
OK
      B SET 'NAME' ''
0 0
      ⍴B GET 'NAME'
0
      ⍝ ACCELERATOR of a dialog: rows of flags, key, command and an unused column.
      D GET 'ACCELERATOR'
      ⍴D GET 'ACCELERATOR'
0 4
      D SET 'ACCELERATOR' (2 4⍴2 36 101 0 25 65 102 0)
0 0
      D GET 'ACCELERATOR'
 2 36 101 0
25 65 102 0
      D SET 'ACCELERATOR' (1 4⍴2 3 103 0)
0 4
      D SET 'ACCELERATOR' (1 4⍴2 60 103 0)
0 4
      D SET 'ACCELERATOR' (1 4⍴2 70 103 0)
0 0
      D SET 'ACCELERATOR' (1 4⍴1 300 103 0)
0 4
      D SET 'ACCELERATOR' (1 4⍴4 65 103 0)
0 4
      D SET 'ACCELERATOR' (2 3⍴1 65 103 1 66 104)
0 4
      D SET 'ACCELERATOR' (1 4⍴1 'A' 104 0)
0 0
      D GET 'ACCELERATOR'
1 A 104 0
      D SET 'ACCELERATOR' (1 4⍴2 'A' 104 0)
0 4
      D GET 'ACCELERATOR'
1 A 104 0
      D SET 'ACCELERATOR' (0 4⍴0)
0 0
      ⍴D GET 'ACCELERATOR'
0 4
      B SET 'ACCELERATOR' (1 4⍴2 36 101 0)
0 2
