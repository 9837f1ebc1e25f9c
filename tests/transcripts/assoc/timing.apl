# ⌶ 17-19 on an associated function or operator: 17 clears the call count and time kept in its
# association record and starts counting, 19 reports them as a 1-by-2 float matrix, 18 clears them
# and stops. An operator counts each application of its derived function, inside a loop too. An
# associated variable is not timed.
CLEAR WS
      1 99 ⎕NA 'ADD'
1
      4 99 ⎕NA 'LOG'
1
      ⎕NC 'ADD'
3
      19 ⌶ 'ADD'
0 0
      2 ADD 2
4
      19 ⌶ 'ADD'
0 0
      17 ⌶ 'ADD'
0
      1 ADD 2
3
      1 ADD 2
3
      1 ADD 2
3
      R←19 ⌶ 'ADD'
      (⍴R) (⎕IB R) (R[1;2]) (R[1;1]≥0)
 1 2  2 3 1 
      17 ⌶ 1 3⍴'ADD'
0
      19 ⌶ 'ADD'
0 0
      5 ADD 5
10
      (19 ⌶ 'ADD')[1;2]
1
      18 ⌶ 'ADD'
0
      5 ADD 5
10
      19 ⌶ 'ADD'
0 0
      (2 2⍴11 99 12 99) ⎕NA 2 5⍴'TWICEAFTER'
1 1
      ⎕FX 'Z←INC X' 'Z←X+1'
INC
      19 ⌶ 'TWICE'
0 0
      17 ⌶ 'TWICE'
0
      INC TWICE 1
3
      INC TWICE¨1 2 3
3 4 5
      R←19 ⌶ 'TWICE'
      (⍴R) (R[1;2]) (R[1;1]≥0)
 1 2  4 1 
      17 ⌶ 'AFTER'
0
      - AFTER INC 5
¯6
      (19 ⌶ 'AFTER')[1;2]
1
      18 ⌶ 'TWICE'
0
      INC TWICE 1
3
      19 ⌶ 'TWICE'
0 0
      (19 ⌶ 'AFTER')[1;2]
1
      17 ⌶ 'LOG'
SYNTAX ERROR
»      17⌶'LOG'
»      ^ ^
      )CHECK WS ALL
      )OFF
