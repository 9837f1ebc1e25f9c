# A recursion with locals and labels runs out of workspace: whatever allocation fails (a frame,
# a label's value, an argument), )RESET gives every saved name back and leaves the heap whole.
# args: -ws 256k
CLEAR WS
      A←'ga' ⋄ L1←'gl'
      ⎕FX 'Z←INFL N;A;B' 'A←N' 'L1:B←L2' 'Z←INFL N+1' 'L2:Z←0'
INFL
      INFL 1
WS FULL
INFL[3] Z←INFL N+1
»                 ^
      A B L1 L2
WS FULL
SI WARNING
      )RESET
      )CHECK WS
      A L1 (⎕NC 'B') (⎕NC 'L2')
 ga gl 0 0 
      INFL 1
WS FULL
INFL[3] Z←INFL N+1
»                 ^
      )RESET
      )CHECK WS
      )OFF
