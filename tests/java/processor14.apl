# Processor 14 from APL: Java static and instance methods, a constructor, fields of each kind
# read and assigned, the argument conversions and their limits, a Java exception, names that
# Java does not know, the built-in reference operations, and an interpreter error raised by
# Java code that the APL program called.
CLEAR WS
      (('java/lang/Math' '(D)D') 14) ⎕NA 'SQRT sqrt'
1
      SQRT 2
1.414213562
      (('java/lang/System' '()J') 14) ⎕NA 'MILLIS currentTimeMillis'
1
      0<MILLIS
1
      (('JavaSample' '(II)I') 14) ⎕NA 'ADD add'
1
      ADD 2 3
5
      ADD 2147483647 0
2147483647
      ADD 2147483648 0
DOMAIN ERROR
»      ADD 2147483648 0
»      ^
      ADD 3.5 1
DOMAIN ERROR
»      ADD 3.5 1
»      ^
      ADD 1 2 3
LENGTH ERROR
»      ADD 1 2 3
»      ^
      ADD (2) (3)
5
      (('JavaSample' '(Ljava/lang/String;)Ljava/lang/String;') 14) ⎕NA 'GREET greet'
1
      GREET ⊂'world'
hello world
      GREET 'world'
LENGTH ERROR
»      GREET 'world'
»      ^
      (('JavaSample' '([I)I') 14) ⎕NA 'LEN length'
1
      LEN ⊂⍳5
5
      (('JavaSample' '()V') 14) ⎕NA 'NEW <init>'
1
      (('JavaSample' '(I)V') 14) ⎕NA 'NEWAT <init>'
1
      S←NEWAT 100
      ((S '(I)I') 14) ⎕NA 'ADDTO addTo'
1
      ADDTO 5
105
      ADDTO 6
111
      ((S 'I') 14) ⎕NA 'TOTAL total'
1
      TOTAL
111
      TOTAL←1
      ADDTO 1
2
      (('JavaSample' 'I') 14) ⎕NA 'COUNT count'
1
      COUNT
3
      COUNT←9
      COUNT+1
10
      COUNT←2.5
DOMAIN ERROR
»      COUNT←2.5
»      ^    ^
      (('JavaSample' 'Ljava/lang/String;') 14) ⎕NA 'NAME name'
1
      NAME
abc
      NAME←'xyz⍴'
      NAME
xyz⍴
      ⍴NAME
4
      (('JavaSample' '[I') 14) ⎕NA 'NUMBERS numbers'
1
      NUMBERS
4 5 6
      2↑NUMBERS
4 5
      NUMBERS←10 20
      NUMBERS
10 20
      (('JavaSample' '[I') 14) ⎕NA 'NOTHING nothing'
1
      NOTHING
VALUE ERROR
»      NOTHING
»      ^
      (('JavaSample' '[Ljava/lang/String;') 14) ⎕NA 'WORDS words'
1
      WORDS
 ab cde 
      (('JavaSample' 'D') 14) ⎕NA 'RATIO ratio'
1
      RATIO
0.5
      (('JavaSample' 'J') 14) ⎕NA 'BIG big'
1
      BIG
1.099511628E12
      (('JavaSample' 'C') 14) ⎕NA 'LETTER letter'
1
      LETTER
q
      (('JavaSample' '(I)I') 14) ⎕NA 'FAIL fail'
1
      FAIL 1
SYSTEM LIMIT
»      FAIL 1
»      ^
      (('java/lang/Mathx' '(D)D') 14) ⎕NA 'SQ sqrt'
0
      (('java/lang/Math' '(D)D') 14) ⎕NA 'SQ sqrtx'
0
      (3 14) ⎕NA 'GETK GetKalointerp'
1
      (3 14) ⎕NA 'NEWG NewGlobalRef'
1
      (3 14) ⎕NA 'DELG DeleteGlobalRef'
1
      (3 14) ⎕NA 'DELL DeleteLocalRef'
1
      (3 14) ⎕NA 'BAD newglobalref'
0
      (3.5 14) ⎕NA 'BAD NewGlobalRef'
0
      (4 14) ⎕NA 'BAD NewGlobalRef'
0
      K←GETK
      0<K
1
      G←NEWG K
      G≠K
1
      DELG G
      DELG G
DOMAIN ERROR
»      DELG G
»      ^
      DELG 12345
DOMAIN ERROR
»      DELG 12345
»      ^
      (('JavaSample' '(Lcom/qor/kalo/Kalointerp;Ljava/lang/String;)I') 14) ⎕NA 'CALLBACK callBack'
1
      CALLBACK K '6×7'
42
      CALLBACK K '1÷0'
DOMAIN ERROR
»      1÷0
»      ^^
DOMAIN ERROR
»      CALLBACK K '1÷0'
»      ^
      ⎕EX 'SQRT'
1
      )OFF
