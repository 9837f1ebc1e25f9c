# The server of the DDE pair: an application "KaloTest" with the topic "Prices" and the item
# "Apple". Pokes and a command reach the program as events and are answered from APL; a value
# set on the item reaches the client's advise link. It is killed in its last wait.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⎕FX 'R←NEXT' 'R←3⊃REQ ''AplWaitMsg'' 0 0 0 0 0 60' 'R←R[1 3 6]'
NEXT
      ⍝ Events queue from now on, also while no wait is under way.
      2↑REQ 'AplWaitMsg' 0 0 0 0 1
0 0
      S←2⊃REQ 'AplCreateObject' 'DDE SERVER' 'KaloTest'
      T←2⊃REQ 'AplCreateObject' 'DDE TOPIC' S 'Prices'
      I←2⊃REQ 'AplCreateObject' 'DDE ITEM' T 'Apple'
      (S>0),(T>0),I>0
1 1 1
      ⍝ A second topic of the same name is refused; an item without a value reads as ''.
      2↑REQ 'AplCreateObject' 'DDE TOPIC' S 'Prices'
0 0
      ⍴4⊃3⊃REQ 'AplGetProperty' I 'DATA' 0
0
      2↑REQ 'AplSetProperty' T 'EVENTS' (2 2⍴'Write value' 'poke' 'Execute value' 'exec')
0 0
      ⍝ No poke yet: DDE WRITE is the last answer, and answering nothing is refused.
      4⊃3⊃REQ 'AplGetProperty' T 'DDE WRITE' 0
0
      2↑REQ 'AplSetProperty' T 'DDE WRITE' 0
0 4
      ⍝ The client waits for this value before it pokes.
      2↑REQ 'AplSetProperty' I 'DATA' (1 2 3)
0 0
      ⍝ The client's poke: the program sees (item, value) and accepts it.
      NEXT
 AplWaitMsg 999 poke 
      4⊃3⊃REQ 'AplGetProperty' T 'DDE WRITE' 0
 Apple  4 5 6 
      2↑REQ 'AplSetProperty' I 'DATA' (2⊃4⊃3⊃REQ 'AplGetProperty' T 'DDE WRITE' 0)
0 0
      2↑REQ 'AplSetProperty' T 'DDE WRITE' 0
0 0
      4⊃3⊃REQ 'AplGetProperty' T 'DDE WRITE' 0
1
      ⍝ The client's command: answered with return code 42.
      NEXT
 AplWaitMsg 1000 exec 
      4⊃3⊃REQ 'AplGetProperty' T 'DDE EXECUTE' 0
Recalc 7
      2↑REQ 'AplSetProperty' T 'DDE EXECUTE' (0 42)
0 0
      4⊃3⊃REQ 'AplGetProperty' T 'DDE EXECUTE' 0
0 42
      ⍝ The poke that says the client keeps an advise link: a new value goes to it.
      NEXT
 AplWaitMsg 999 poke 
      2↑REQ 'AplSetProperty' T 'DDE WRITE' 0
0 0
      2↑REQ 'AplSetProperty' I 'DATA' 'fresh'
0 0
      X←REQ 'AplWaitMsg' 0 0 0 0 0 60
