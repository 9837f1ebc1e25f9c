# Redefining a suspended function with the ∇ editor: when its labels and header names are those
# it was called with, the suspended call goes on in the new definition; otherwise SI WARNING, and
# the call keeps an invalid line ([] in the state indicator) and cannot go on.
CLEAR WS
      ⎕FX 'Z←F X' 'A←1' 'Z←X÷0' 'Z←Z+A'
F
      F 5
DOMAIN ERROR
F[2] Z←X÷0
»      ^ ^
      ∇F
[4]   «[2]Z←X÷1»
[2.1] «∇»
      )SI
F[2]
*
      →2
6
      ⎕FX 'Z←G X' 'L:Z←X÷0'
G
      G 1
DOMAIN ERROR
G[1] L:Z←X÷0
»        ^ ^
      ∇G
[2]   «[1]M:Z←X»
[2]   «∇»
SI WARNING
      )SI
G[]
*
      )RESET
      G 1
1
