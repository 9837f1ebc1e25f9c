# Searches of an arithmetic progression (index of, membership, without) go by arithmetic, exactly for integers and
# within ⎕CT for reals, giving what a search of the same integers stored one by one gives; a replicate or
# without too large for the workspace is WS FULL at once, and the variables stay.
# args: -ws 1m
CLEAR WS
      (⍳2147483647)⍳5
5
      5∊⍳2147483647
1
      (⍳1E8)⍳5 1E8 0 100000001 2.5 3.00000000000001 ¯7
5 100000000 100000001 100000001 100000001 3 100000001
      (1E9,(1E9+1),0 ¯1 3.5,⍳4)∊⍳1E9
1 0 0 0 0 1 1 1 1
      ⎕IO←0
      (⍳1E9)⍳0 1 999999999 1E9 ¯1
0 1 999999999 1000000000 1000000000
      ⎕IO←1
      K←0 1 5.5 10 11 ¯3 3.00000000000001 3.0001 1E10 ¯0.5
      Y←⍳10
      Y[1]←1
      ((⍳10)⍳K)≡Y⍳K
1
      (K∊⍳10)≡K∊Y
1
      (K~⍳10)≡K~Y
1
      P←3×⍳10
      Q←P
      Q[1]←3
      (P⍳K×3)≡Q⍳K×3
1
      P←10-⍳10
      Q←P
      Q[1]←9
      (P⍳K)≡Q⍳K
1
      P⍳K
10 9 11 11 11 11 7 11 11 11
      'a' (⊂1 2) 3 (2 2⍴1)∊⍳1E9
0 0 1 0
      (⍳1E9)⍳'abc'
1000000001 1000000001 1000000001
      3 4 1E9 1E10~⍳1E9
1E10
      ⎕CT←1E¯9
      (1E9-0.5)∊⍳1E9
1
      (⍳1E9)⍳999999999.5 999999998.2
999999999 999999998
      ⎕CT←1E¯13
      (1E9-0.5)∊⍳1E9
0
      KEEP←⍳10
      1/⍳2147483647
WS FULL
»      1/⍳2147483647
»      ^
      (⍳1E8)~5
WS FULL
»      (⍳100000000)~5
»      ^           ^
      3/⍳1E8
WS FULL
»      3/⍳100000000
»      ^
      X←7⊂⍳214358881
WS FULL
»      X←7⊂⍳214358881
»       ^ ^
      1 0 1/⍳1E8
LENGTH ERROR
»      1 0 1/⍳100000000
»      ^
      ⍴KEEP
10
      )OFF
