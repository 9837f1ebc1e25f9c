# Recursion through ⎕EA two thousand levels deep, through its primary and through its alternate,
# and the event context (⎕ET, ⎕EM, ⎕EC) found at the bottom of deep and suspended stacks.
CLEAR WS
      ⎕FX 'R←F N' 'R←N' '→(N=0)/0' 'R←1+''0'' ⎕EA ''F N-1'''
F
      F 2000
2000
      ⎕FX 'R←G N' 'R←N' '→(N=0)/0' 'R←1+''G N-1'' ⎕EA ''÷0'''
G
      G 2000
2000
      ⎕ET
0 0
      ⍴⎕EM
3 0
      ⎕FX 'R←H N' '→(N=0)/L' 'R←1+''0'' ⎕EA ''H N-1''' '→0' 'L:R←⎕EC ''÷0''' 'R←R,⊂⎕ET'
H
      H 5
4
      ⎕FX 'R←K N' '→(N=0)/L' 'R←''0'' ⎕EA ''K N-1''' '→0' 'L:R←⎕ET,''1'' ⎕EA ''1÷0''' 'R←R,⎕ET'
K
      K 2000
5 4 1 5 4
      ⎕ET
0 0
      ⎕FX 'R←E N' '→(N=0)/L' 'R←⎕EC ''E N-1''' '→0' 'L:R←''0'' ⎕EA ''÷0''' 'R←R,⎕ET'
E
      E 3
 1  0 0   1  0 0   1  0 0  0 0 0   
      ⎕FX 'R←S N' '→(N=0)/L' 'R←''0'' ⎕EA ''S N-1''' '→0' 'L:R←÷0'
S
      S 3
0
      )SI
      ⎕ET
0 0
      ⎕EM



      )RESET
      ⎕ET
0 0
      ⎕FX 'R←U N' '→(N=0)/L' 'R←U N-1' '→0' 'L:R←÷0'
U
      U 300
DOMAIN ERROR
U[4] L:R←÷0
»        ^^
      ⎕ET
5 4
      '7' ⎕EA '÷0'
7
      ⎕ET
5 4
      ⎕EC '1÷0'
 0  5 4  DOMAIN ERROR 
»               1÷0    
»               ^^     
      ⎕ET
5 4
      )RESET
