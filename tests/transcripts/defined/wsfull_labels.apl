# A recursion with locals and labels runs out of workspace: whatever allocation fails (a frame,
# a label's value, an argument), )RESET gives every saved name back and leaves the heap whole.
# A recursion through two functions whose labels stand for different lines makes a value for
# each label at every level; one through a single function shares its caller's.
# args: -ws 256k
CLEAR WS
      A←'ga' ⋄ L1←'gl'
      ⎕FX 'Z←INFL N;A;B' 'A←N' 'L1:B←L2' 'Z←INFL N+1' 'L2:Z←0'
INFL
      INFL 1
WS FULL
INFL[3] Z←INFL N+1
»         ^^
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
»         ^^
      )RESET
      )CHECK WS
      ⎕FX 'Z←INFA N;A' 'A←N' 'L1:Z←INFB N+1' 'L2:Z←0'
INFA
      ⎕FX 'Z←INFB N;A' 'A←N' 'L2:Z←INFA N+1' 'L1:Z←0'
INFB
      INFA 1
WS FULL
INFA[2] L1:Z←INFB N+1
»            ^^
      )RESET
      )CHECK WS
      A L1 (⎕NC 'L2')
 ga gl 0 
      )OFF
