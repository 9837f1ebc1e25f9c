# Roll: the Park-Miller generator, its argument domain, and ⎕RL.
CLEAR WS
      ?1
1
      ?1 1 1
1 1 1
      ?0
DOMAIN ERROR
»      ?0
»      ^
      ?¯1
DOMAIN ERROR
»      ?¯1
»      ^
      ?2.5
DOMAIN ERROR
»      ?2.5
»      ^
      ?2.0
1
      ?'a'
DOMAIN ERROR
»      ?'a'
»      ^
      ⍝ The generator's values from seed 16807: 16807×16807 is its second value.
      ⎕RL←16807
      ?2147483647
282475250
      ⎕RL
282475249
      ⎕RL←1
      ?2147483647
16808
      ⎕RL
16807
      ⍝ Beyond the integer range the seed advances twice per element and the result is real.
      ⎕RL←1
      X←?1E10
      ⎕RL
282475249
      ⎕RL←1
      ⍴?2 2⍴1E12
2 2
      ⎕RL
1457850878
      ⍝ An error inside a roll leaves ⎕RL as it was.
      ⎕RL←16807
      ?5 0
DOMAIN ERROR
»      ?5 0
»      ^
      ⎕RL
16807
      ⎕RL←0
      ?5
⎕RL ERROR
»      ?5
»      ^
      ⎕RL←2147483647
      ?5
⎕RL ERROR
»      ?5
»      ^
      ⎕RL←1.5
      ?5
⎕RL ERROR
»      ?5
»      ^
      ⎕RL←16807
      ⎕IO←0
      ?1
0
      )OFF
