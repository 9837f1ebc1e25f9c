# ⎕LC: the line of each running or suspended function, innermost first.
CLEAR WS
      ⎕FX 'R←F N' 'R←⎕LC' '→(N=0)/0' 'R←F N-1'
F
      F 0
1
      F 3
1 3 3 3
      ⍴⎕LC
0
      ⎕FX 'G' 'H' 'X←1'
G
      ⎕FX 'H' '1÷0'
H
      G
DOMAIN ERROR
H[1] 1÷0
     ^^
      ⎕LC
1 1
      →⎕LC
DOMAIN ERROR
H[1] 1÷0
     ^^
      ⎕LC
1 1
      →
      ⎕LC

      )OFF
