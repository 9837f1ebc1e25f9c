# The client of the DDE pair: a data link on KaloTest|Prices!Apple requests, pokes and keeps an
# advise link; a command link executes. When the server is killed, a request ends at once with
# its failure code instead of waiting.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      2↑REQ 'AplWaitMsg' 0 0 0 0 1
0 0
      ⍝ The server may not be up yet: the link is asked for until it is made.
      ⎕FX 'R←OPEN;N' 'N←0' 'L:R←2⊃REQ ''AplCreateObject'' ''DDE DATA'' ''KaloTest'' ''Prices'' ''Apple''' '→(R>0)/0' '→(600<N←N+1)/0' 'X←⎕DL 0.1' '→L'
OPEN
      D←OPEN
      D>0
1
      ⍝ No server for another application, topic or item.
      2⊃REQ 'AplCreateObject' 'DDE DATA' 'Nobody' 'Prices' 'Apple'
0
      2⊃REQ 'AplCreateObject' 'DDE DATA' 'KaloTest' 'Prices' 'Pear'
0
      2⊃REQ 'AplCreateObject' 'DDE COMMAND' 'KaloTest' 'Nothing'
0
      ⍝ The servers that answer, one row each.
      M←2⊃3⊃REQ 'AplQueryDdeServers' 0
      (⍴M),,M
 1 2 KaloTest Prices 
      ⍝ A request; the item reads as '' until the server's program has set it up.
      ⎕FX 'R←READY;N' 'N←0' 'L:R←4⊃3⊃REQ ''AplGetProperty'' D ''DATA'' 0' '→(0<⍴,R)/0' '→(600<N←N+1)/0' 'X←⎕DL 0.1' '→L'
READY
      READY
1 2 3
      ⍝ A poke, accepted by the program of the server.
      2↑REQ 'AplSetProperty' D 'DATA' (4 5 6)
0 0
      4⊃3⊃REQ 'AplGetProperty' D 'DATA' 0
4 5 6
      ⍝ A command, answered with the server program's code.
      C←2⊃REQ 'AplCreateObject' 'DDE COMMAND' 'KaloTest' 'Prices'
      C>0
1
      2↑REQ 'AplSetProperty' C 'DATA' 'Recalc 7'
0 0
      4⊃3⊃REQ 'AplGetProperty' C 'DATA' 0
42
      ⍝ An advise link: a value the server sets arrives as "New value".
      2↑REQ 'AplSetProperty' D 'EVENTS' (1 2⍴'New value' 'fresh!')
0 0
      2↑REQ 'AplSetProperty' D 'DATA' 'go'
0 0
      (3⊃REQ 'AplWaitMsg' 0 0 0 0 0 60)[1 3 6]
 AplWaitMsg 997 fresh! 
      4⊃3⊃REQ 'AplGetProperty' D 'DATA' 0
fresh
      ⍝ The server is killed: a request ends with a failure instead of waiting.
      'KILL THE SERVER'
KILL THE SERVER
      ⎕FX 'R←GONE;N' 'N←0' 'L:R←2↑REQ ''AplGetProperty'' D ''DATA'' 0' '→(0≠+/R)/0' '→(600<N←N+1)/0' 'X←⎕DL 0.1' '→L'
GONE
      GONE
0 4
      ⎕SVR 'G'
2
