# COM events through processor 145: the shipped server's ticker fires from its own thread, each
# event reaches AplWaitMsg as "AplWaitMsg" and the bridge's event array (source, name, handler
# data, cursor, time, named arguments, positional arguments), queued even before the first wait;
# AplReturn drops what is queued, and the bridge's own WAIT is refused here.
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
      M←3⊃COM 'CREATE' 'Kalo.SheetsMonitor'
      A←3⊃COM 'CREATE' 'Kalo.Sheets'
      COM 'HANDLERS' A (2 2⍴'Tick' 'ticked' 'Finished' (1 2 3))
 0 0     
      ⍝ The ticks fire before the program waits; the first wait finds them queued.
      COM 'METHOD' A 'StartTicker' 2
 0 0     
      R←REQ 'AplWaitMsg' 0 0 0 0 0 5
      2↑R
0 0
      E←3⊃R
      ⍴E
8
      E[1 3 4 8]
 AplWaitMsg Tick ticked   1 tick 1  
      (2⊃E)=A
1
      ⍴7⊃E
0 2
      ⍴¨5 6⊃¨⊂E
 2    
      E←3⊃REQ 'AplWaitMsg' 0 0 0 0 0 5
      E[3 8]
 Tick   2 tick 2  
      ⍝ An event without arguments has no eighth item, whatever the wait's count.
      E←3⊃REQ 'AplWaitMsg' 0 0 0 0 0 5
      ⍴E
7
      E[1 3 4]
 AplWaitMsg Finished  1 2 3 
      ⍝ A wait that is pending is answered by the event itself.
      COM 'METHOD' A 'StartTicker' 1 200
 0 0     
      E←3⊃REQ 'AplWaitMsg' 0 0 0 0 0
      E[3 8]
 Tick   1 tick 1  
      ⍝ AplReturn drops the events still queued: a later wait sees only new ones.
      E←3⊃REQ 'AplWaitMsg' 0 0 0 0 0 5
      E[3]
 Finished 
      COM 'METHOD' A 'StartTicker' 3
 0 0     
      E←3⊃REQ 'AplWaitMsg' 0 0 0 0 0 5
      X←⎕DL 0.5
      2↑REQ ⊂'AplReturn'
0 0
      REQ 'AplWaitMsg' 0 0 0 0 0 0
 0 1   AplWaitMsg 0 0 0 0 0 0  
      ⍝ The events go to processor 145, so the bridge's WAIT is refused.
      1⊃COM 'WAIT' 1
1 5
      ⍝ Every reference the events handed out ends with the variable.
      ⎕SVR 'G'
2
