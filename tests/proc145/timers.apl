# Timer objects of processor 145, headless: a timer raises its event at its interval, its
# interval and text are properties, a closed timer raises nothing more, and bad requests.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⍝ A timer of 50 ms raises "Timer" with its data: three waits, three events.
      T←2⊃REQ 'AplCreateObject' 'Timer' 0.05 'tick'
      T>0
1
      ⎕FX 'R←NEXT' 'R←3⊃REQ ''AplWaitMsg'' 0 0 0 0 0 5' 'R←R[1 3 6]'
NEXT
      NEXT
 AplWaitMsg 275 tick 
      NEXT
 AplWaitMsg 275 tick 
      NEXT
 AplWaitMsg 275 tick 
      ⍝ Its interval and its text are properties; a negative interval is refused.
      4⊃3⊃REQ 'AplGetProperty' T 'INTERVAL' 0
0.05
      2↑REQ 'AplSetProperty' T 'INTERVAL' 0.2
0 0
      4⊃3⊃REQ 'AplGetProperty' T 'INTERVAL' 0
0.2
      2↑REQ 'AplSetProperty' T 'INTERVAL' ¯1
0 4
      4⊃3⊃REQ 'AplGetProperty' T 'INTERVAL' 0
0.2
      2↑REQ 'AplSetProperty' T 'DATA' 'clock'
0 0
      4⊃3⊃REQ 'AplGetProperty' T 'DATA' 0
clock
      ⍝ Closed, it raises nothing more, and a tick still queued goes with it: the wait times out.
      2↑REQ 'WinDestroyWindow' T
0 1
      X←REQ 'AplWaitMsg' 0 0 0 0 0 0.5
      2⊃X
1
      ⍝ No object: a negative interval, event data of rank 2, an unknown class, too few items.
      2↑REQ 'AplCreateObject' 'TIMER' ¯1 'x'
0 0
      2↑REQ 'AplCreateObject' 'TIMER' 1 (2 2⍴'abcd')
4 0
      2↑REQ 'AplCreateObject' 'CLOCK' 1 'x'
0 0
      2↑REQ 'AplCreateObject' 'TIMER' 1
0 0
      2↑REQ ,⊂'AplCreateObject'
4 0
      ⎕SVR 'G'
2
