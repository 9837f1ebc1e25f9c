# COM calls through processor 145: the shipped server driven by AplCallCOM, each answer in
# place of the placeholder in the error-trapping form (event type, message, result), failures
# answered the same way, and releases bringing the server's live objects to none.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←COM X' 'R←3⊃REQ (⊂''AplCallCOM''),X,0' 'R←(⍴R)⊃R'
COM
      WAIT
      ⍝ The reply is the request with the function's answer in place of the placeholder; the
      ⍝ answer is the trapping form: event type, message, result.
      R←REQ 'AplCallCOM' 'CREATE' 'Kalo.Sheets' 'placeholder'
      2↑R
0 0
      ⍴3⊃R
4
      3↑3⊃R
 AplCallCOM CREATE Kalo.Sheets 
      M←3⊃COM 'CREATE' 'Kalo.SheetsMonitor'
      A←3⊃COM 'CREATE' 'Kalo.Sheets'
      3⊃COM 'PROPERTY' M 'LiveCount'
4
      3⊃COM 'PROPERTY' A 'Name'
Kalo Sheets
      COM 'PROPERTY' A 'Sheets.Item().Cells()' 1 (2 3) 42
 0 0     
      3⊃COM 'PROPERTY' A 'Sheets.Item().Cells()' 1 (2 3)
42
      3⊃COM 'METHOD' A 'Sheets.Item().Sum' 1
42
      3⊃COM 'METHOD' A 'Scale[]' ('*=Value' 3) ('Factor' 10)
10 30
      ⍝ A failing call answers its error in the same form, and the structure goes on serving.
      2↑COM 'PROPERTY' A 'Nothing'
 1 5  SYSTEM LIMIT: COM error code: 80020006 Message: Unknown name. 
      2↑COM 'RELEASE' 12345
 5 4   
      ⍝ Releasing both applications brings the server's live objects to none.
      COM 'RELEASE' A
 0 0     
      3⊃COM 'PROPERTY' M 'LiveCount'
2
      COM 'RELEASE' (3⊃4⊃3⊃R)
 0 0     
      3⊃COM 'PROPERTY' M 'LiveCount'
0
      COM 'RELEASE' M
 0 0     
      ⍝ At least the name, one argument and the placeholder.
      2↑REQ 'AplCallCOM' 0
3 0
