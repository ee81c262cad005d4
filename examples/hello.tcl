# A small script to try the shell with: prints its arguments and a greeting.
puts "hello from [info script]"
puts "argc=$argc argv=$argv"
