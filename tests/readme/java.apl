# README "The Java and Tcl bridges": a static method of Java through processor 14.
# env: CLASSPATH=$BIN/../lib/kalojava.jar
CLEAR WS
      (('java/lang/Math' '(D)D') 14) ⎕NA 'SQRT sqrt'
1
      SQRT 2
1.414213562
