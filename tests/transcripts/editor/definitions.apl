# Opening and closing definitions with the ∇ editor: a new name without lines becomes a niladic
# function; operators open like functions; reopening and closing without a change leaves the
# function as it was, [→] drops every change, and a new header on line [0] changes the form or
# (with a new name) defines a second function beside the first. A closing ⍫, or ⍫ in place of
# the opening ∇, locks the function: it runs, has no canonical form and cannot be reopened.
CLEAR WS
      ∇G∇
      ⎕CR 'G'
G
      ⍴⎕CR 'G'
1 1
      G
      ∇Z←(F TWICE) X
[1]   «Z←F F X»
[2]   «∇»
      ÷ TWICE 4
4
      ∇TWICE[⎕]
    ∇
[0]   Z←(F TWICE)X
[1]   Z←F F X
[2]   «[→]»
      ∇Z←L (F AT G) R
[1]   «Z←(L F R) G R∇»
      2 + AT × 3
15
      ⎕CR 'AT'
Z←L(F AT G)R
Z←(L F R)G R
      ⎕FX 'Z←F X' 'Z←X'
F
      A←⎕CR 'F'
      ∇F∇
      ∇F
[2]   «∇»
      ∇F[⎕1]∇
[1]   Z←X
      A≡⎕CR 'F'
1
      ∇F
[2]   «[1]Z←X×2»
[2]   «[→]»
      A≡⎕CR 'F'
1
      ∇F
[2]   «[0]Z←Y F X»
[0.1] «[1]Z←X+Y»
[2]   «∇»
      3 F 4
7
      ∇F
[2]   «[0]Z←F2 X;T»
[0.1] «[1]T←X»
[2]   «Z←T×2»
[3]   «∇»
      F2 5
10
      3 F 4
7
      ∇N
[1]   «A←1»
[2]   «[→]»
      ⍴⎕CR 'N'
0 0
      ∇H
[1]   «LOOP:→(0=X←X-1)/0»
[2]   «⍝ done»
[3]   «→LOOP⍫»
      X←3 ⋄ H ⋄ X
0
      ⍴⎕CR 'H'
0 0
      ∇H
DEFN ERROR
      ⍫Z←J
[1]   «Z←7»
[2]   «∇»
      J
7
      ⍴⎕CR 'J'
0 0
      ∇J
DEFN ERROR
