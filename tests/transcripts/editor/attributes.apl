# Reopening a function and closing it unchanged keeps its canonical form and its fix time;
# a change gives a new fix time.
CLEAR WS
      ⎕FX 'Z←F X' 'Z←X+1'
F
      A←2 ⎕AT 'F'
      C←⎕CR 'F'
      )HOST sleep 1.1
<system>(0)
      ∇F
[2]   «∇»
      (A≡2 ⎕AT 'F'),C≡⎕CR 'F'
1 1
      ∇F[1]Z←X+2∇
      (A≡2 ⎕AT 'F'),C≡⎕CR 'F'
0 0
