# Take and drop of a vector by one integer: every simple type and an empty vector, from either
# end, over and under its length, with a Boolean or one-element amount, and the errors and
# general cases beside them (a real amount, a matrix, two amounts, a progression, a nested vector).
CLEAR WS
      B←1 0 1 1 0 ⋄ I←10 20 30 40 ⋄ F←1.5 2.5 3.5 ⋄ C←'abcd' ⋄ U←'a⌹c' ⋄ X←1J2 3J4 ⋄ E←⍳0
      R←B I F C U X E ⋄ N←0 1 2 ¯1 ¯2 6 ¯6
      ⍴¨R
 5  4  3  4  3  2  0 
      ⎕FX 'Z←N T V' 'Z←N↑V'
T
      ⎕FX 'Z←N D V' 'Z←N↓V'
D
      N∘.T R
»                                                                               
»                           
 1             10                1.5                 a       a        1J2      
»               0           
 1 0           10 20             1.5 2.5             ab      a⌹       1J2 3J4  
»               0 0         
 0             40                3.5                 d       c        3J4      
»               0           
 1 0           30 40             2.5 3.5             cd      ⌹c       1J2 3J4  
»               0 0         
 1 0 1 1 0 0   10 20 30 40 0 0   1.5 2.5 3.5 0 0 0   abcd    a⌹c      1J2 3J4 0
»       0 0 0   0 0 0 0 0 0 
 0 1 0 1 1 0   0 0 10 20 30 40   0 0 0 1.5 2.5 3.5     abcd     a⌹c   0 0 0 0 1
»      J2 3J4   0 0 0 0 0 0 
      N∘.D R
 1 0 1 1 0   10 20 30 40   1.5 2.5 3.5   abcd  a⌹c   1J2 3J4    
 0 1 1 0     20 30 40      2.5 3.5       bcd   ⌹c    3J4        
 1 1 0       30 40         3.5           cd    c                
 1 0 1 1     10 20 30      1.5 2.5       abc   a⌹    1J2        
 1 0 1       10 20         1.5           ab    a                
»                                                                
»                                                                
      ⍴¨N∘.T R
 0  0  0  0  0  0  0 
 1  1  1  1  1  1  1 
 2  2  2  2  2  2  2 
 1  1  1  1  1  1  1 
 2  2  2  2  2  2  2 
 6  6  6  6  6  6  6 
 6  6  6  6  6  6  6 
      ⍴¨N∘.D R
 5  4  3  4  3  2  0 
 4  3  2  3  2  1  0 
 3  2  1  2  1  0  0 
 4  3  2  3  2  1  0 
 3  2  1  2  1  0  0 
 0  0  0  0  0  0  0 
 0  0  0  0  0  0  0 
      (1=1)↑I ⋄ (1=1)↓I ⋄ (,2)↑I ⋄ (,2)↓I
10
20 30 40
10 20
30 40
      2↑1 0 2 ⋄ 1↓1 0 2 ⋄ 1↓2 0 1
1 0
0 2
0 1
      2.0↑I
10 20
      'a'↑I
DOMAIN ERROR
»      'a'↑I
»      ^  ^
      2 3↑I
LENGTH ERROR
»      2 3↑I
»      ^  ^
      (1 1⍴2)↑I
RANK ERROR
»      (1 1⍴2)↑I
»      ^      ^
      ¯2147483648↓I

      2147483647↓I

      ⍴2147483647↓B
0
      3↑⍳5 ⋄ 1↓⍳5 ⋄ ¯7↑⍳3
1 2 3
2 3 4 5
0 0 0 0 1 2 3
      0↑'' ⋄ ⍴0↑''

0
      2↑3⍴⊂'ab'
 ab ab 
      )CHECK WS ALL
      )OFF
